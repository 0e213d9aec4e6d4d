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
    clang libclang-rt-14-dev clang-format clang-tidy
    libexiv2-dev
    libraw-dev libheif-dev libwebp-dev pkg-config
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
"$ROOT/scripts/install-default-model.sh" "$ROOT"

echo "Set up: build/tarnovel, data/, icon.ico, models/"
