#!/usr/bin/env bash
# Runs clang-tidy with the project's checks (.clang-tidy) over the project's own sources, using
# the compile commands of a configured build (build/ by default: `scripts/setup.sh` or any cmake
# configure writes build/compile_commands.json). Prints each finding; exits non-zero when there
# is one. Arguments, when given, are regular expressions picking the files ("selection/",
# "haar/detector"); TIDY_JOBS sets the parallel runs (default: the number of processors).
#
#   scripts/clang-tidy.sh                  # everything
#   scripts/clang-tidy.sh 'window/' 'run/' # two folders
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${TIDY_BUILD_DIR:-$ROOT/build}"
if [[ ! -f "$BUILD/compile_commands.json" ]]; then
    cmake -S "$ROOT" -B "$BUILD" >/dev/null
fi
RUN_TIDY=$(command -v run-clang-tidy || command -v run-clang-tidy-14 || true)
if [[ -z "$RUN_TIDY" ]]; then
    echo "error: run-clang-tidy not found (Debian package clang-tidy)" >&2
    exit 1
fi

# Every source of ours in the build, or those matching the arguments; moc and generated files
# under the build folder are not ours.
files=("$ROOT/"'(app|gui|window|run|batch|cli|scoring|selection|files|platform|nn|haar|model_writer|measures_model|portrait_model|tools|tests)/.*\.cpp$')
if (($# > 0)); then
    files=("$@")
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT
# The compile commands are gcc's: clang does not know a few of its warning options, and its
# -Wconversion takes in the sign conversions gcc's leaves out (the clang build turns them off
# too); the compiler's own warnings are the build's business, not clang-tidy's.
"$RUN_TIDY" -quiet -p "$BUILD" -j"${TIDY_JOBS:-$(nproc)}" -extra-arg=-Wno-unknown-warning-option \
    -extra-arg=-Wno-sign-conversion -extra-arg=-Wno-error "${files[@]}" >"$log" 2>&1 || true
# One line per finding, each once (a header's finding comes from every file including it); a
# header reached through the build's include roots is named by its place in the tree.
sed -e 's/\x1b\[[0-9;]*m//g' -e "s#$BUILD/include-roots/[^/]*/#$ROOT/#" "$log" |
    grep -E '^/.*: (warning|error): .*\[(bugprone|performance)-' | grep -v "^$BUILD/" | sort -u |
    tee "$log.findings" || true
count=$(wc -l <"$log.findings")
rm -f "$log.findings"
echo "clang-tidy: $count finding(s)"
((count == 0))
