#!/usr/bin/env bash
# Times tarnovel-batch on a folder of camera-size JPEGs, the way a photographer's folder looks.
#
# The folder is made once from ../shared/photos, outside the repository (BENCH_FOLDER, default
# ~/.cache/tarnovel/bench-folder-<photos>) by scripts/make-bench-folder.py: each photo is a
# varied crop of a shared photo, scaled to 12-24 megapixels, sometimes mirrored, with its
# brightness changed and grain added, saved as JPEG at quality 88-92 (OpenCV's Python binding,
# Debian's python3-opencv).
#
# Then prints, for tarnovel-batch with the scoring model score_resnet18 on all processors:
#   photos/s, cores busy on average (CPU seconds / wall seconds), peak RSS;
#   the floor ratio: wall seconds / (the CPU seconds of a run on one processor / processors),
#     i.e. how far the run is from perfect scaling of the one-processor work (FLOOR=0 skips it:
#     that run takes as long as the folder's whole work on one core);
#   each stage's share of the CPU time, from perf samples of the run (when perf is installed);
#   the window's resident memory at start-up, at its peak and idle after a run over the first 20
#   photos (tarnovel-window-memory, when the window is built);
#   and the literal way (one photo at a time, everything re-read per photo) against the
#   program's on the first 20 photos, with tarnovel-score-bench.
#
# Usage: scripts/bench-folder.sh            (BENCH_PHOTOS=300 FLOOR=1 by default)
#        BATCH=/path/to/tarnovel-batch scripts/bench-folder.sh   times another build of the tool
#        (an older one, say) on the same folder.
# Needs the build in build/ (scripts/setup.sh) and ../shared beside the repository (or
# TARNOVEL_TEST_DATA pointing at it).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SHARED="${TARNOVEL_TEST_DATA:-$ROOT/../shared}"
PHOTOS="${BENCH_PHOTOS:-300}"
FOLDER="${BENCH_FOLDER:-$HOME/.cache/tarnovel/bench-folder-$PHOTOS}"
FLOOR="${FLOOR:-1}"
MODEL="$SHARED/nn-conformance/score_resnet18"
CASCADE="$ROOT/data/haarcascade_frontalface_alt.xml"
BATCH="${BATCH:-$ROOT/build/tarnovel-batch}"
PYTHON=/usr/bin/python3 # Debian's, where python3-opencv installs cv2

for needed in "$BATCH" "$ROOT/build/tarnovel-score-bench" "$MODEL.param" "$MODEL.bin" \
    "$SHARED/photos" "$CASCADE"; do
    if [[ ! -e $needed ]]; then
        echo "error: missing $needed (run scripts/setup.sh; ../shared or TARNOVEL_TEST_DATA for the photos)" >&2
        exit 1
    fi
done
if ! "$PYTHON" -c 'import cv2' 2>/dev/null; then
    echo "error: $PYTHON cannot import cv2; install python3-opencv" >&2
    exit 1
fi

if [[ ! -f $FOLDER/.complete ]]; then
    echo "Making $PHOTOS camera-size photos in $FOLDER (once; photos already made are kept)..."
    "$PYTHON" "$ROOT/scripts/make-bench-folder.py" "$SHARED/photos" "$FOLDER" "$PHOTOS"
    touch "$FOLDER/.complete"
fi

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/data"
cp "$CASCADE" "$WORK/data/"
CORES="$(nproc)"
COUNT="$(find "$FOLDER" -maxdepth 1 -name '*.jpg' | wc -l)"

# One tarnovel-batch run; prints "wall cpu peak_kb" from GNU time's report.
run_batch() {
    local report="$WORK/time.txt"
    (cd "$WORK" && /usr/bin/time -f '%e %U %S %M' -o "$report" "$@" \
        "$BATCH" --images "$FOLDER" --output "$WORK/out" --count 10 \
        --param "$MODEL.param" --bin "$MODEL.bin" >"$WORK/batch.log")
    rm -rf "$WORK/out"
    awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$report"
}

echo "Folder: $FOLDER, $COUNT photos; $CORES processors; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
read -r wall cpu peak < <(run_batch)
awk -v n="$COUNT" -v w="$wall" -v c="$cpu" -v p="$peak" 'BEGIN {
    printf "tarnovel-batch: %.1f s wall, %.1f photos/s, %.1f CPU-s, %.1f cores busy on average, peak RSS %.0f MB\n",
        w, n / w, c, c / w, p / 1024 }'

if [[ $FLOOR == 1 ]]; then
    read -r wall1 cpu1 peak1 < <(run_batch taskset -c 0)
    awk -v w="$wall" -v c1="$cpu1" -v k="$CORES" 'BEGIN {
        printf "floor: %.1f CPU-s on one processor / %d = %.1f s; ratio %.2f (wall / floor), efficiency %.0f %%\n",
            c1, k, c1 / k, w / (c1 / k), 100 * (c1 / k) / w }'
fi

if command -v perf >/dev/null && perf record -q -o "$WORK/probe.data" true 2>/dev/null; then
    (cd "$WORK" && perf record -q -F 499 -o "$WORK/perf.data" -- \
        "$BATCH" --images "$FOLDER" --output "$WORK/out" --count 10 \
        --param "$MODEL.param" --bin "$MODEL.bin" >/dev/null 2>&1)
    echo "CPU shares by stage (perf samples):"
    perf report -q -i "$WORK/perf.data" --no-children --sort dso,sym --percent-limit 0 2>/dev/null |
        awk '
        function stage(dso, sym) {
            if (sym ~ /haar::/) return "detection";
            if (dso ~ /jpeg/ || sym ~ /jpeg|decode_mcu|jsimd|ycc_rgb|idct/) return "decode";
            if (dso ~ /imgcodecs/) return "decode";
            # OpenCV hides its internal symbols: its image-processing library is one stage.
            if (dso ~ /imgproc/) return "colour conversion and scaling (OpenCV imgproc)";
            if (sym ~ /nn::/ || dso ~ /openblas/) return "network";
            if (dso ~ /kernel/) return "kernel (page faults, zeroing, I/O)";
            if (sym ~ /mem(cpy|set|move)/) return "memory copies";
            return "other";
        }
        { share = $1; sub(/%/, "", share); dso = $2; sym = ""; for (i = 3; i <= NF; i++) sym = sym " " $i;
          total[stage(dso, sym)] += share }
        END { for (s in total) printf "  %5.1f %%  %s\n", total[s], s }' | sort -rn
    rm -rf "$WORK/out"
else
    echo "CPU shares by stage: perf is not available here; skipped"
fi

SUBSET="$WORK/subset"
mkdir -p "$SUBSET"
# sed reads the whole list: head would end the pipe early, and pipefail would stop the script.
find "$FOLDER" -maxdepth 1 -name '*.jpg' | sort | sed -n 1,20p | xargs -I{} cp {} "$SUBSET/"

if [[ -x $ROOT/build/tarnovel-window-memory ]]; then
    printf '[model]\nparam=%s\nbin=%s\n' "$MODEL.param" "$MODEL.bin" >"$WORK/config.ini"
    mkdir -p "$WORK/window-out"
    (cd "$WORK" && "$ROOT/build/tarnovel-window-memory" --images "$SUBSET" --output "$WORK/window-out" \
        --count 3 --idle 2 2>/dev/null) | awk '{
        for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
        printf "window, first 20 photos: %.0f MB at start-up, %.0f MB at the peak, %.0f MB idle after the run (%.1f s)\n",
            v["startup_mib"], v["peak_mib"], v["idle_mib"], v["seconds"] }'
    rm -f "$WORK/config.ini"
fi
echo "The literal way against the program's, first 20 photos:"
(cd "$WORK" && "$ROOT/build/tarnovel-score-bench" "$SUBSET" "$MODEL.param" "$MODEL.bin" \
    --cascade "$CASCADE")
