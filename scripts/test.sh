#!/usr/bin/env bash
# Sets everything up, then runs the whole test suite headless and ends with what ran: how many
# tests passed, failed and were skipped, and which were skipped because test data was missing.
#
# The suite runs on two levels: the fixtures committed in tests/data/ are always there; the full
# set (large models and photos) is looked for in $TARNOVEL_TEST_DATA, else in ../shared beside the
# repository, and the tests that need it skip without it. TARNOVEL_TEST_DATA_REQUIRED=1 (.ci/run
# sets it when the full set is present) turns such a skip into a failure.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$ROOT/scripts/setup.sh"
cd "$ROOT"

output="$ROOT/build/test-output.log"
missing="$ROOT/build/missing-test-data.log"
: >"$missing"
export TARNOVEL_MISSING_DATA_LOG="$missing"

set +e
QT_QPA_PLATFORM=offscreen ctest --test-dir "$ROOT/build" --output-on-failure -j"$(nproc)" 2>&1 | tee "$output"
status=${PIPESTATUS[0]}
set -e

# ctest prints one line per test: "  12/856 Test  #12: name ....   Passed    0.10 sec".
total=$(grep -cE '^ *[0-9]+/[0-9]+ Test +#' "$output" || true)
passed=$(grep -E '^ *[0-9]+/[0-9]+ Test +#' "$output" | grep -cE ' Passed +[0-9.]+ sec' || true)
skipped=$(grep -E '^ *[0-9]+/[0-9]+ Test +#' "$output" | grep -cF '***Skipped' || true)
failed=$((total - passed - skipped))
# A test may look for several missing files; it counts once. A QTest executable is one ctest test:
# its functions that skipped for missing data are counted one by one (the executable still passes).
missing_tests=$(cut -f1 "$missing" | sort -u | grep -c . || true)
missing_qtest=$(cut -f1 "$missing" | sort -u | grep -c '::' || true)

echo
echo "Test summary: $total tests ran: $passed passed, $failed failed, $skipped skipped."
echo "Skipped for missing test data: $missing_tests ($((missing_tests - missing_qtest)) of the skipped tests," \
    "and $missing_qtest QTest functions inside passing tests)."
if ((missing_tests > 0)); then
    echo "Skipped for missing test data (test: file):"
    sort -u "$missing" | awk -F'\t' '{ print "  " $1 ": " $2 }'
    full="${TARNOVEL_TEST_DATA:-$(cd "$ROOT/.." && pwd)/shared}"
    echo "These need the full test set, looked for in $full. For the full run, set TARNOVEL_TEST_DATA" \
        "to the folder holding it (photos/, nn-conformance/) or put it at ../shared beside the repository."
    if [[ "${TARNOVEL_TEST_DATA_REQUIRED:-}" == 1 ]]; then
        echo "error: the full test set was expected (TARNOVEL_TEST_DATA_REQUIRED=1) but files were missing" >&2
        status=1
    fi
fi
exit "$status"
