#!/usr/bin/env bash
# The set-up's install step for the default model (scripts/install-default-model.sh), run on
# temporary working directories: it installs the shipped model where there is none, replaces
# an earlier default known by its checksums (also one cut short halfway), and never touches a
# user's own files.
#
# usage: install_default_model_test.sh SOURCE_DIR MEASURES_MODEL_TOOL
set -uo pipefail

SOURCE="$1"
HAND_BUILT_TOOL="$2"
INSTALL="$SOURCE/scripts/install-default-model.sh"
ASSETS="$SOURCE/assets/models"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
sum() { sha256sum <"$1" | cut -d' ' -f1; }

# An "earlier default" made for the test, with its checksums in a list of earlier defaults.
OLD="$WORK/old"
mkdir -p "$OLD"
printf '7767517\n1 1\nInput input 0 1 in0\n' >"$OLD/model.ncnn.param"
printf 'old weights' >"$OLD/model.ncnn.bin"
LIST="$WORK/previous.sha256"
printf '# earlier defaults\n%s %s\n' "$(sum "$OLD/model.ncnn.param")" "$(sum "$OLD/model.ncnn.bin")" >"$LIST"

# Each case: a name, what models/ holds before (param and bin: none, old, user, shipped), and
# whether the shipped model must be there afterwards (else the files must be as they were).
cases=(
    "empty folder:none:none:installed"
    "an earlier default:old:old:installed"
    "a user's model:user:user:kept"
    "a user's weights beside an earlier default's structure:old:user:kept"
    "a user's structure beside an earlier default's weights:user:old:kept"
    "only an earlier default's weights (cut short):none:old:installed"
    "only the shipped weights (cut short):none:shipped:installed"
    "only an earlier default's structure (cut short):old:none:installed"
    "only a user's structure:user:none:kept"
    "only a user's weights:none:user:kept"
    "the shipped model already:shipped:shipped:kept"
)
put() { # put KIND FILE-NAME DIR
    case "$1" in
    none) ;;
    old) cp "$OLD/$2" "$3/$2" ;;
    shipped) cp "$ASSETS/$2" "$3/$2" ;;
    user) printf 'the user'"'"'s own %s\n' "$2" >"$3/$2" ;;
    esac
}
n=0
for entry in "${cases[@]}"; do
    IFS=: read -r name param bin expected <<<"$entry"
    n=$((n + 1))
    dir="$WORK/case$n"
    mkdir -p "$dir/models"
    put "$param" model.ncnn.param "$dir/models"
    put "$bin" model.ncnn.bin "$dir/models"
    before="$(cd "$dir/models" && ls -A | sort | xargs -r sha256sum 2>/dev/null)"
    if ! TARNOVEL_PREVIOUS_DEFAULTS="$LIST" "$INSTALL" "$dir" >"$dir/out.txt" 2>&1; then
        fail "$name: the install step failed: $(cat "$dir/out.txt")"
        continue
    fi
    if [[ "$expected" == installed ]]; then
        for file in model.ncnn.param model.ncnn.bin NOTICE.md; do
            cmp -s "$ASSETS/$file" "$dir/models/$file" || fail "$name: models/$file is not the shipped one"
        done
    else
        after="$(cd "$dir/models" && ls -A | sort | xargs -r sha256sum 2>/dev/null)"
        [[ "$before" == "$after" ]] || fail "$name: models/ was changed"
    fi
    if ls "$dir/models" | grep -q '\.part$'; then
        fail "$name: a temporary .part file was left"
    fi
done

# The real list: the hand-built model that earlier set-ups installed is replaced.
dir="$WORK/hand-built"
mkdir -p "$dir"
if "$HAND_BUILT_TOOL" --output-dir "$dir/models" >/dev/null && "$INSTALL" "$dir" >"$dir/out.txt" 2>&1; then
    cmp -s "$ASSETS/model.ncnn.bin" "$dir/models/model.ncnn.bin" ||
        fail "the hand-built default of earlier set-ups was not replaced"
else
    fail "the hand-built default could not be written or the install step failed"
fi
# The shipped model is not itself listed as an earlier default (the list is of replaced ones).
if grep -v '^#' "$SOURCE/scripts/previous-default-models.sha256" |
    grep -qx "$(sum "$ASSETS/model.ncnn.param") $(sum "$ASSETS/model.ncnn.bin")"; then
    fail "the shipped model is listed among the earlier defaults"
fi

if ((failures > 0)); then
    echo "$failures failure(s)" >&2
    exit 1
fi
echo "all $((n + 2)) checks passed"
