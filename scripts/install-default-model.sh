#!/usr/bin/env bash
# Installs the default model, shipped in assets/models/, into models/ of a working directory
# (the repository root unless one is given): when models/ has none, and in place of a default
# that an earlier set-up wrote (known by its checksums in scripts/previous-default-models.sha256),
# never over a user's own files. scripts/setup.sh runs it; tests run it on temporary folders.
#
# usage: scripts/install-default-model.sh [WORKDIR]
# TARNOVEL_PREVIOUS_DEFAULTS=FILE reads the checksums of earlier defaults from FILE instead.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ASSETS="$ROOT/assets/models"
PREVIOUS="${TARNOVEL_PREVIOUS_DEFAULTS:-$ROOT/scripts/previous-default-models.sha256}"
cd "${1:-$ROOT}"

model_pair() {
    echo "$(sha256sum <"models/model.ncnn.param" | cut -d' ' -f1) $(sha256sum <"models/model.ncnn.bin" | cut -d' ' -f1)"
}
install_default_model() {
    mkdir -p models
    cp -f "$ASSETS/model.ncnn.bin" models/model.ncnn.bin.part
    cp -f "$ASSETS/model.ncnn.param" models/model.ncnn.param.part
    # Weights first: the structure file is in place only when its weights are.
    mv -f models/model.ncnn.bin.part models/model.ncnn.bin
    mv -f models/model.ncnn.param.part models/model.ncnn.param
    cp -f "$ASSETS/NOTICE.md" models/NOTICE.md
    echo "Installed the default model into models/ ($1)"
}
known_default() { # a checksum, of a structure (field 1) or weights file (field 2)
    grep -v '^#' "$PREVIOUS" | cut -d' ' -f"$2" | grep -qx "$1"
}
file_sum() { sha256sum <"$1" | cut -d' ' -f1; }
if [[ ! -f models/model.ncnn.param && ! -f models/model.ncnn.bin ]]; then
    install_default_model "there was none"
elif [[ -f models/model.ncnn.param && -f models/model.ncnn.bin ]]; then
    if grep -v '^#' "$PREVIOUS" | grep -qx "$(model_pair)"; then
        install_default_model "it replaces the default of an earlier set-up"
    fi
elif [[ -f models/model.ncnn.bin ]] &&
    { known_default "$(file_sum models/model.ncnn.bin)" 2 || cmp -s models/model.ncnn.bin "$ASSETS/model.ncnn.bin"; }; then
    install_default_model "an earlier installation was cut short"
elif [[ -f models/model.ncnn.param ]] &&
    { known_default "$(file_sum models/model.ncnn.param)" 1 || cmp -s models/model.ncnn.param "$ASSETS/model.ncnn.param"; }; then
    install_default_model "an earlier installation was cut short"
else
    echo "note: models/ holds only one of model.ncnn.param and model.ncnn.bin, not a default; left as it is" >&2
fi
