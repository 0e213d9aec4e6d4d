#!/bin/sh
# Short fuzzing smoke of the program's file readers, with AddressSanitizer and
# UndefinedBehaviorSanitizer: configures a clang build in build-fuzz, builds fuzz_param and
# fuzz_weights (the two model files), fuzz_cascade (the face detector's cascade), fuzz_photo
# (a photo file through decoding, the face and the input tensor) and fuzz_xmp (an XMP sidecar
# through the rating merge), and runs each for FUZZ_SECONDS
# (default 30) on a seed corpus: the committed corpus of each target (nn/fuzz/corpus,
# haar/fuzz/corpus, scoring/fuzz/corpus, selection/fuzz/corpus) plus the conformance models (the
# full set's beside the repository, else the small ones committed in tests/data). FUZZ_JOBS
# (default 1) runs that many fuzzing processes per target; FUZZ_CORPUS_OUT, when set, keeps each
# target's grown corpus in that folder; FUZZ_TARGETS (default: all five) names the targets to run.
# Exits non-zero when a target crashes, leaks or meets undefined behaviour.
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

# TARNOVEL_WERROR=ON (CI) makes clang's warnings errors too.
CC=clang CXX=clang++ cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTARNOVEL_FUZZ=ON -DTARNOVEL_SANITIZE=ON -DTARNOVEL_BUILD_GUI=ON -DTARNOVEL_BUILD_TESTS=OFF \
    -DTARNOVEL_WERROR="${TARNOVEL_WERROR:-OFF}" >/dev/null
cmake --build "$build" --target fuzz_param fuzz_weights fuzz_cascade fuzz_photo fuzz_xmp -j"$(nproc)"
jobs=${FUZZ_JOBS:-1}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
mkdir -p "$work/param" "$work/weights" "$work/cascade" "$work/photo" "$work/xmp" "$work/artifacts"
for committed in "$repo"/nn/fuzz/corpus/param/* "$repo"/nn/fuzz/corpus/weights/*; do
    if [ -f "$committed" ]; then
        cp "$committed" "$work/$(basename "$(dirname "$committed")")/"
    fi
done
find "$repo/haar/fuzz/corpus" -type f ! -name README.md -exec cp {} "$work/cascade/" \;
find "$repo/scoring/fuzz/corpus" -type f ! -name NOTICE.md -exec cp {} "$work/photo/" \;
find "$repo/selection/fuzz/corpus" -type f ! -name NOTICE.md -exec cp {} "$work/xmp/" \;
if [ -d "$models" ]; then
    cp "$models"/*.param "$work/param/"
    # Small weights files only: the seeds should run fast.
    find "$models" -name 'zoo_*.bin' ! -name '*.input.bin' ! -name '*.expected.bin' -size -16k \
        -exec cp {} "$work/weights/" \;
else
    echo "fuzz-smoke: no conformance models at $models either; starting from empty corpora" >&2
fi

# UndefinedBehaviorSanitizer only prints by default; a finding must fail the run.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

status=0
for target in ${FUZZ_TARGETS:-fuzz_param fuzz_weights fuzz_cascade fuzz_photo fuzz_xmp}; do
    case $target in
    fuzz_param) corpus=$work/param binary=$build/nn/fuzz/$target ;;
    fuzz_weights) corpus=$work/weights binary=$build/nn/fuzz/$target ;;
    fuzz_cascade) corpus=$work/cascade binary=$build/haar/fuzz/$target ;;
    fuzz_xmp) corpus=$work/xmp binary=$build/selection/fuzz/$target ;;
    *) corpus=$work/photo binary=$build/scoring/fuzz/$target ;;
    esac
    echo "fuzz-smoke: $target for ${seconds}s"
    parallel=""
    if [ "$jobs" -gt 1 ]; then
        parallel="-jobs=$jobs -workers=$jobs"
    fi
    # shellcheck disable=SC2086
    if ! (cd "$work" && "$binary" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 $parallel \
        -artifact_prefix="$work/artifacts/$target-" -print_final_stats=1 "$corpus" >"$work/$target.log" 2>&1); then
        tail -n 60 "$work/$target.log" >&2
        cat "$work"/fuzz-*.log 2>/dev/null | grep -E 'ERROR|SUMMARY' | head -n 20 >&2 || true
        mkdir -p "$build/fuzz-artifacts"
        cp "$work"/artifacts/* "$build/fuzz-artifacts/" 2>/dev/null || true
        echo "fuzz-smoke: $target FAILED (reproducer in $build/fuzz-artifacts)" >&2
        status=1
    else
        # With several jobs each writes its own log (the main log repeats them): their final
        # counts add up.
        logs=$work/$target.log
        if [ "$jobs" -gt 1 ]; then
            logs=$(ls "$work"/fuzz-*.log)
        fi
        # shellcheck disable=SC2086
        awk '/^stat::number_of_executed_units/ { n += $2 } END { print "stat::number_of_executed_units: " n }' $logs
    fi
    if [ -n "${FUZZ_CORPUS_OUT:-}" ]; then
        mkdir -p "$FUZZ_CORPUS_OUT/$target"
        cp "$corpus"/* "$FUZZ_CORPUS_OUT/$target/"
    fi
    rm -f "$work"/fuzz-*.log
done
exit $status
