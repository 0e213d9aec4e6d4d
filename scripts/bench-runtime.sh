#!/usr/bin/env bash
# Times the model runtime beside the reference runtime, on the same models, the same machine and
# in the same run: the one way to get the figures that compare the two.
#
# For every model (the 224-pixel models of ../shared/nn-conformance, the shipped portrait model),
# every thread count (1, 4 and nproc) and every instruction set, runs `tarnovel-model bench` and
# the matching reference program (../shared/bench, see its README) alternately, ROUNDS times
# (default 3, the one going first swapping each round), and prints each one's fastest run, the
# ratio ours / reference (below 1: ours is faster), and each one's CPU time per run (all the
# process's threads, a thread that spins while it waits included: ours as `bench` measures it
# over its timed runs, the reference's as the process's user + system time, its load
# included, divided by all its runs, warm-up included).
#
#   instruction set   ours                      reference
#   best              (the processor's best)    $REF           (ncnn-ref)
#   avx2              TARNOVEL_NN_ISA=avx2      $REF_AVX2      (ncnn-ref-avx2)
#   plain             TARNOVEL_NN_ISA=plain     $REF_PLAIN     (ncnn-ref-sse2)
#
# The machine is shared with other work more often than not: every cell is the minimum over
# its rounds, taken round by round beside the other program, so compare ratios, not absolute
# times from different runs. More rounds make the minimums steadier.
#
# Usage: scripts/bench-runtime.sh                       (needs build/ and ../shared)
#        ROUNDS=5 RUNS=30 scripts/bench-runtime.sh
#        MODELS="resnet18 portrait" THREADS="1 4" ISAS="best avx2" scripts/bench-runtime.sh
#        OURS=../other/build/tarnovel-model REF=/path/to/ncnn-ref scripts/bench-runtime.sh
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SHARED="${TARNOVEL_TEST_DATA:-$ROOT/../shared}"
CONFORMANCE="$SHARED/nn-conformance"
OURS="${OURS:-$ROOT/build/tarnovel-model}"
REF="${REF:-$SHARED/bench/ncnn-ref}"
REF_AVX2="${REF_AVX2:-$REF-avx2}"
REF_PLAIN="${REF_PLAIN:-$REF-sse2}"
ROUNDS="${ROUNDS:-3}"
RUNS="${RUNS:-20}"
# Seconds one program may take for its runs: with more threads than free processors the
# reference's spinning threads can slow it a thousandfold (see ../shared/bench/README.md).
LIMIT="${LIMIT:-90}"
WARMUP=3
THREADS="${THREADS:-1 4 $(nproc)}"
ISAS="${ISAS:-best avx2 plain}"
PORTRAIT_PARAM="$ROOT/assets/models/model.ncnn.param"
PORTRAIT_BIN="$ROOT/assets/models/model.ncnn.bin"

for needed in "$OURS" "$REF" "$REF_AVX2" "$REF_PLAIN"; do
    [[ -x $needed ]] || { echo "error: $needed is not a program (scripts/setup.sh; ../shared/bench)" >&2; exit 1; }
done
[[ -f $CONFORMANCE/manifest.tsv ]] ||
    { echo "error: missing $CONFORMANCE/manifest.tsv (../shared or TARNOVEL_TEST_DATA)" >&2; exit 1; }

# name param bin input in_blob out_blob, one model a line: every conformance model with a
# 224 x 224 x 3 input, then the portrait model (fed a conformance model's input of that shape).
model_table() {
    awk -F'\t' -v dir="$CONFORMANCE" 'NR > 1 && $3 == 224 && $4 == 224 && $5 == 3 {
        printf "%s %s/%s.param %s/%s.bin %s/%s.input.bin %s %s\n", $1, dir, $1, dir, $1, dir, $1, $2, $6 }' \
        "$CONFORMANCE/manifest.tsv"
    echo "portrait $PORTRAIT_PARAM $PORTRAIT_BIN $CONFORMANCE/resnet18.input.bin in0 out0"
}
ALL_MODELS="$(model_table)"
MODELS="${MODELS:-$(cut -d' ' -f1 <<<"$ALL_MODELS" | tr '\n' ' ')}"
for model in $MODELS; do
    grep -q "^$model " <<<"$ALL_MODELS" || { echo "error: no model $model (have: $(cut -d' ' -f1 <<<"$ALL_MODELS" | tr '\n' ' '))" >&2; exit 1; }
done

# Runs one program once; prints "MIN_MS CPU_MS_PER_RUN", "- -" when it failed or (ours) ran
# another instruction set than the one forced, because the processor lacks it, or
# "limit limit" when it took more than LIMIT seconds.
run_ours() {
    local isa=$1 threads=$2 param=$3 bin=$4 in_blob=$5 out_blob=$6 line
    local status=0
    line="$( (if [[ $isa != best ]]; then export TARNOVEL_NN_ISA=$isa; fi
        timeout -k 5 "$LIMIT" "$OURS" bench --param "$param" --bin "$bin" --shape 224,224,3 --input-blob "$in_blob" \
            --output-blob "$out_blob" --threads "$threads" --runs "$RUNS") 2>/dev/null)" || status=$?
    if ((status == 124 || status == 137)); then
        echo "limit limit"
        return
    fi
    if ((status != 0)) || [[ $isa != best && $line != *"isa=$isa"* ]]; then
        echo "- -"
        return
    fi
    sed -E 's/.*min_ms=([0-9.]+).*cpu_ms=([0-9.]+).*/\1 \2/' <<<"$line"
}

# The reference prints no CPU time: the process's user + system time over all its runs (its
# load, a small part, included; its wall time is no measure of its CPU time on a busy machine),
# as /usr/bin/time (Debian's `time`) reports it; "-" without that program.
run_ref() {
    local program=$1 threads=$2 param=$3 bin=$4 input=$5 in_blob=$6 out_blob=$7 timing line
    local status=0 timer=()
    timing="$(mktemp)"
    if [[ -x /usr/bin/time ]]; then timer=(/usr/bin/time -o "$timing" -f '%U %S'); else echo "- -" >"$timing"; fi
    line="$(timeout -k 5 "$LIMIT" "${timer[@]}" "$program" "$param" "$bin" "$input" 224 224 3 - \
        --in "$in_blob" --out "$out_blob" --threads "$threads" --runs "$RUNS" --warmup "$WARMUP" --json 2>/dev/null)" ||
        status=$?
    if ((status != 0)); then
        rm -f "$timing"
        if ((status == 124 || status == 137)); then echo "limit limit"; else echo "- -"; fi
        return
    fi
    awk -v line="$line" -v runs=$((RUNS + WARMUP)) '{
        match(line, /"min_ms": [0-9.]+/); min = substr(line, RSTART + 10, RLENGTH - 10)
        if ($1 == "-") printf "%s -\n", min; else printf "%s %.2f\n", min, ($1 + $2) * 1000 / runs }' "$timing"
    rm -f "$timing"
}

# The smaller of two figures, "-" counting as none and "limit" as more than any figure.
smaller() {
    awk -v a="$1" -v b="$2" 'BEGIN {
        if (a == "" || a == "-" || (a == "limit" && b != "-")) print b
        else if (b == "-" || b == "limit" || b + 0 >= a + 0) print a
        else print b }'
}

echo "machine: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) processors; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "$ROUNDS alternating rounds of $RUNS runs (after $WARMUP warm-up runs); fastest run in ms, the minimum over the rounds;"
echo "CPU ms per run: all threads of the process, per run (minimum over the rounds);"
echo "a program that took more than $LIMIT s for its runs is stopped (its cell says so)"
echo
echo "| model | isa | threads | ours ms | reference ms | ours / reference | ours CPU ms/run | reference CPU ms/run |"
echo "|---|---|---|---|---|---|---|---|"
for model in $MODELS; do
    read -r _ param bin input in_blob out_blob < <(grep "^$model " <<<"$ALL_MODELS")
    for isa in $ISAS; do
        case $isa in
        best) ref=$REF ;;
        avx2) ref=$REF_AVX2 ;;
        plain) ref=$REF_PLAIN ;;
        *) echo "error: unknown instruction set $isa (best, avx2, plain)" >&2; exit 1 ;;
        esac
        for threads in $THREADS; do
            ours="" theirs="" ours_cpu="" theirs_cpu=""
            for ((round = 0; round < ROUNDS; round++)); do
                if ((round % 2 == 0)); then
                    read -r o oc < <(run_ours "$isa" "$threads" "$param" "$bin" "$in_blob" "$out_blob")
                    read -r r rc < <(run_ref "$ref" "$threads" "$param" "$bin" "$input" "$in_blob" "$out_blob")
                else
                    read -r r rc < <(run_ref "$ref" "$threads" "$param" "$bin" "$input" "$in_blob" "$out_blob")
                    read -r o oc < <(run_ours "$isa" "$threads" "$param" "$bin" "$in_blob" "$out_blob")
                fi
                ours="$(smaller "$ours" "$o")" ours_cpu="$(smaller "$ours_cpu" "$oc")"
                theirs="$(smaller "$theirs" "$r")" theirs_cpu="$(smaller "$theirs_cpu" "$rc")"
            done
            [[ $ours == - ]] && continue
            ratio="$(awk -v a="$ours" -v b="$theirs" 'BEGIN {
                if (a == "limit" || a == "-" || b == "limit" || b == "-" || b + 0 == 0) print "-"
                else printf "%.2f", a / b }')"
            [[ $theirs == limit ]] && theirs="> ${LIMIT} s for all runs" theirs_cpu="-"
            [[ $ours == limit ]] && ours="> ${LIMIT} s for all runs" ours_cpu="-"
            echo "| $model | $isa | $threads | $ours | $theirs | $ratio | $ours_cpu | $theirs_cpu |"
        done
    done
done
