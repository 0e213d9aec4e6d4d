#!/bin/sh
# Short fuzzing smoke of the model runtime's two file readers, with AddressSanitizer and
# UndefinedBehaviorSanitizer: configures a clang build in build-fuzz, builds fuzz_param and
# fuzz_weights, and runs each for FUZZ_SECONDS (default 30) on a seed corpus made from the
# conformance models: the full set's beside the repository, else the small ones committed in
# tests/data. Exits non-zero when a target crashes or leaks.
set -eu

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$repo/build-fuzz}
seconds=${FUZZ_SECONDS:-30}
shared=${TARNOVEL_TEST_DATA:-${TARNOVEL_SHARED_DIR:-$repo/../shared}}
models=$shared/nn-conformance
if [ ! -d "$models" ]; then
    echo "fuzz-smoke: no full conformance set at $models; seeding from the committed models" >&2
    models=$repo/tests/data/nn-conformance
fi

CC=clang CXX=clang++ cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTARNOVEL_FUZZ=ON -DTARNOVEL_SANITIZE=ON -DTARNOVEL_BUILD_GUI=OFF -DTARNOVEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target fuzz_param fuzz_weights -j"$(nproc)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
mkdir -p "$work/param" "$work/weights" "$work/artifacts"
if [ -d "$models" ]; then
    cp "$models"/*.param "$work/param/"
    # Small weights files only: the seeds should run fast.
    find "$models" -name 'zoo_*.bin' ! -name '*.input.bin' ! -name '*.expected.bin' -size -16k \
        -exec cp {} "$work/weights/" \;
else
    echo "fuzz-smoke: no conformance models at $models either; starting from empty corpora" >&2
fi

status=0
for target in fuzz_param fuzz_weights; do
    case $target in
    fuzz_param) corpus=$work/param ;;
    *) corpus=$work/weights ;;
    esac
    echo "fuzz-smoke: $target for ${seconds}s"
    if ! "$build/nn/fuzz/$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
        -artifact_prefix="$work/artifacts/$target-" -print_final_stats=1 "$corpus" >"$work/$target.log" 2>&1; then
        tail -n 60 "$work/$target.log" >&2
        mkdir -p "$build/fuzz-artifacts"
        cp "$work"/artifacts/* "$build/fuzz-artifacts/" 2>/dev/null || true
        echo "fuzz-smoke: $target FAILED (reproducer in $build/fuzz-artifacts)" >&2
        status=1
    else
        grep -E '^(stat::number_of_executed_units|Done)' "$work/$target.log" || true
    fi
done
exit $status
