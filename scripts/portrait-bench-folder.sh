#!/usr/bin/env bash
# Times tarnovel-batch with two portrait models on the folder of camera-size JPEGs that
# scripts/bench-folder.sh makes (BENCH_FOLDER, default ~/.cache/tarnovel/bench-folder-300),
# round by round, and prints each model's best wall time and their ratio, and the same for the
# processor time (user + system) the run took: on a machine that others share, the wall time
# varies with their load, the processor time much less.
#
# usage: scripts/portrait-bench-folder.sh OLD.param OLD.bin [NEW.param NEW.bin]
#        (NEW defaults to assets/models/; ROUNDS=3 by default)
# Run scripts/bench-folder.sh once first to make the folder.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
FOLDER="${BENCH_FOLDER:-$HOME/.cache/tarnovel/bench-folder-300}"
ROUNDS="${ROUNDS:-3}"
OLD_PARAM="$1"
OLD_BIN="$2"
NEW_PARAM="${3:-$ROOT/assets/models/model.ncnn.param}"
NEW_BIN="${4:-$ROOT/assets/models/model.ncnn.bin}"
BATCH="$ROOT/build/tarnovel-batch"
PYTHON=/usr/bin/python3
if [[ ! -d "$FOLDER" ]]; then
    echo "no bench folder at $FOLDER: run scripts/bench-folder.sh first" >&2
    exit 1
fi

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/data" "$WORK/out"
cp "$ROOT/data/haarcascade_frontalface_alt.xml" "$WORK/data/"

run() { # run PARAM BIN: prints the wall and the processor milliseconds
    (cd "$WORK" && "$PYTHON" -c '
import os, subprocess, sys, time
start = time.monotonic()
subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL)
wall = time.monotonic() - start
usage = os.times()
print(int(wall * 1000), int((usage.children_user + usage.children_system) * 1000))
' "$BATCH" --images "$FOLDER" --output "$WORK/out" --count 0 --param "$1" --bin "$2")
}
best_old=0 best_new=0 cpu_old=0 cpu_new=0
for round in $(seq 1 "$ROUNDS"); do
    read -r old old_cpu < <(run "$OLD_PARAM" "$OLD_BIN")
    read -r new new_cpu < <(run "$NEW_PARAM" "$NEW_BIN")
    echo "round $round: old ${old} ms (processor ${old_cpu} ms), new ${new} ms (processor ${new_cpu} ms)"
    if ((best_old == 0 || old < best_old)); then best_old=$old; fi
    if ((best_new == 0 || new < best_new)); then best_new=$new; fi
    if ((cpu_old == 0 || old_cpu < cpu_old)); then cpu_old=$old_cpu; fi
    if ((cpu_new == 0 || new_cpu < cpu_new)); then cpu_new=$new_cpu; fi
done
echo "best wall: old ${best_old} ms, new ${best_new} ms, ratio $((best_new * 1000 / best_old))/1000"
echo "best processor time: old ${cpu_old} ms, new ${cpu_new} ms, ratio $((cpu_new * 1000 / cpu_old))/1000"
