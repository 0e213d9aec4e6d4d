#!/usr/bin/env bash
# Sets up a machine for Tarnovel: installs the Debian packages it needs (only those missing),
# builds into build/ and prepares the working directory (the repository root) with the data
# files the program reads at run time. Safe to run again: a second run installs nothing.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

PACKAGES=(
    build-essential cmake
    qtbase5-dev qtbase5-dev-tools qttranslations5-l10n
    libopencv-dev opencv-data python3-opencv
    libopenblas-dev
    libexpat1-dev
    libgtest-dev googletest
    fonts-wqy-microhei
    clang libclang-rt-14-dev clang-format
    libexiv2-dev
    help2man desktop-file-utils appstream
    chromium chromium-driver
)

missing=()
for package in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done

if ((${#missing[@]} > 0)); then
    echo "Installing: ${missing[*]}"
    SUDO=()
    if [[ $(id -u) -ne 0 ]]; then
        if ! command -v sudo >/dev/null; then
            echo "error: not root and no sudo; install as root: ${missing[*]}" >&2
            exit 1
        fi
        SUDO=(sudo)
    fi
    "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
    "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

# TARNOVEL_WERROR=ON (as CI sets it) makes every warning of the project's own code an error.
cmake -S "$ROOT" -B "$ROOT/build" -DCMAKE_BUILD_TYPE=Release -DTARNOVEL_WERROR="${TARNOVEL_WERROR:-OFF}"
cmake --build "$ROOT/build" -j"$(nproc)"

# The toolkit's Chinese translation: qt_zh_CN.qm only names the per-module files it pulls in,
# which must lie beside it.
TRANSLATIONS=/usr/share/qt5/translations
mkdir -p data
cp -f "$TRANSLATIONS/qt_zh_CN.qm" data/
for module in $(strings -e b "$TRANSLATIONS/qt_zh_CN.qm" | grep -o 'qt[a-z0-9]*_zh_CN' | sort -u); do
    if [[ -f "$TRANSLATIONS/$module.qm" ]]; then
        cp -f "$TRANSLATIONS/$module.qm" data/
    else
        echo "note: $module.qm is not installed; the toolkit loads the rest" >&2
    fi
done

cp -f /usr/share/opencv4/haarcascades/haarcascade_frontalface_alt.xml data/

"$ROOT/build/tarnovel-make-icon" --output icon.ico

# The default model, shipped in assets/models/: installed when models/ has none, and put in
# place of a default that an earlier set-up wrote (known by its checksums), never over a
# user's own files.
model_pair() {
    echo "$(sha256sum <"models/model.ncnn.param" | cut -d' ' -f1) $(sha256sum <"models/model.ncnn.bin" | cut -d' ' -f1)"
}
install_default_model() {
    mkdir -p models
    cp -f assets/models/model.ncnn.bin models/model.ncnn.bin.part
    cp -f assets/models/model.ncnn.param models/model.ncnn.param.part
    # Weights first: the structure file is in place only when its weights are.
    mv -f models/model.ncnn.bin.part models/model.ncnn.bin
    mv -f models/model.ncnn.param.part models/model.ncnn.param
    cp -f assets/models/NOTICE.md models/NOTICE.md
    echo "Installed the default model into models/ ($1)"
}
known_default() { # a checksum, of a structure (field 1) or weights file (field 2)
    grep -v '^#' scripts/previous-default-models.sha256 | cut -d' ' -f"$2" | grep -qx "$1"
}
file_sum() { sha256sum <"$1" | cut -d' ' -f1; }
if [[ ! -f models/model.ncnn.param && ! -f models/model.ncnn.bin ]]; then
    install_default_model "there was none"
elif [[ -f models/model.ncnn.param && -f models/model.ncnn.bin ]]; then
    if grep -v '^#' scripts/previous-default-models.sha256 | grep -qx "$(model_pair)"; then
        install_default_model "it replaces the default of an earlier set-up"
    fi
elif [[ -f models/model.ncnn.bin ]] &&
    { known_default "$(file_sum models/model.ncnn.bin)" 2 || cmp -s models/model.ncnn.bin assets/models/model.ncnn.bin; }; then
    install_default_model "an earlier installation was cut short"
elif [[ -f models/model.ncnn.param ]] &&
    { known_default "$(file_sum models/model.ncnn.param)" 1 || cmp -s models/model.ncnn.param assets/models/model.ncnn.param; }; then
    install_default_model "an earlier installation was cut short"
else
    echo "note: models/ holds only one of model.ncnn.param and model.ncnn.bin, not a default; left as it is" >&2
fi

echo "Set up: build/tarnovel, data/, icon.ico, models/"
