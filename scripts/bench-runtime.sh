#!/usr/bin/env bash
# Times the model runtime on the conformance models, per instruction set and thread count.
#
# For every model below, every instruction set (TARNOVEL_NN_ISA=avx512, avx2, plain; those the
# processor lacks are left out) and 1, 4 and 16 threads, runs `tarnovel-model bench` ROUNDS
# times (default 3) and prints the fastest run's milliseconds as a table. With OTHER=path to
# another build's tarnovel-model, the two are run alternately, round by round, and the table
# gets its figures and the ratio this build / other (below 1: this build is faster).
#
# Usage: scripts/bench-runtime.sh                       (needs build/ and ../shared)
#        OTHER=../old/build/tarnovel-model ROUNDS=5 scripts/bench-runtime.sh
#        MODELS="resnet18 mobilenet_v2" THREADS="1 4" scripts/bench-runtime.sh
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SHARED="${TARNOVEL_TEST_DATA:-$ROOT/../shared}"
OURS="${OURS:-$ROOT/build/tarnovel-model}"
OTHER="${OTHER:-}"
ROUNDS="${ROUNDS:-3}"
RUNS="${RUNS:-20}"
MODELS="${MODELS:-resnet18 mobilenet_v2 shufflenet_v2_x0_5 efficientnet_b0 squeezenet1_1 mobilenet_v3_small score_resnet18 score_mobilenet_v2}"
THREADS="${THREADS:-1 4 16}"
ISAS="${ISAS:-avx512 avx2 plain}"

for needed in "$OURS" ${OTHER:+"$OTHER"}; do
    [[ -x $needed ]] || { echo "error: $needed is not a program (run scripts/setup.sh)" >&2; exit 1; }
done
for model in $MODELS; do
    [[ -f $SHARED/nn-conformance/$model.param ]] ||
        { echo "error: missing $SHARED/nn-conformance/$model.param (../shared or TARNOVEL_TEST_DATA)" >&2; exit 1; }
done

# The fastest of one bench call: "min_ms=A" from its line; "-" when the set is not supported.
one_run() {
    local program=$1 model=$2 isa=$3 threads=$4 line
    line="$(TARNOVEL_NN_ISA=$isa "$program" bench --param "$SHARED/nn-conformance/$model.param" \
        --bin "$SHARED/nn-conformance/$model.bin" --shape 224,224,3 --threads "$threads" --runs "$RUNS" 2>/dev/null)" ||
        { echo -; return; }
    # A forced set the processor lacks falls back to another: the line names the set it ran.
    if [[ $line != *"isa=$isa"* ]]; then
        echo -
        return
    fi
    sed -E 's/.*min_ms=([0-9.]+).*/\1/' <<<"$line"
}

smaller() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || a == "-") print b; else if (b == "-" || b + 0 >= a + 0) print a; else print b }'; }

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg); $ROUNDS rounds of $RUNS runs; fastest run in ms"
if [[ -n $OTHER ]]; then
    echo "| model | isa | threads | this build | other | this / other |"
    echo "|---|---|---|---|---|---|"
else
    echo "| model | isa | threads | ms |"
    echo "|---|---|---|---|"
fi
for model in $MODELS; do
    for isa in $ISAS; do
        for threads in $THREADS; do
            ours="" other=""
            for ((round = 0; round < ROUNDS; round++)); do
                ours="$(smaller "$ours" "$(one_run "$OURS" "$model" "$isa" "$threads")")"
                if [[ -n $OTHER ]]; then
                    other="$(smaller "$other" "$(one_run "$OTHER" "$model" "$isa" "$threads")")"
                fi
            done
            [[ $ours == - ]] && continue
            if [[ -n $OTHER ]]; then
                ratio="$(awk -v a="$ours" -v b="$other" 'BEGIN { if (b == "-" || b + 0 == 0) print "-"; else printf "%.2f", a / b }')"
                echo "| $model | $isa | $threads | $ours | $other | $ratio |"
            else
                echo "| $model | $isa | $threads | $ours |"
            fi
        done
    done
done
