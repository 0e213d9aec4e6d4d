#!/usr/bin/env bash
# Makes docs/screenshot.png: the window after a run over the shared sample photos, drawn
# without a display. Run scripts/setup.sh first (or scripts/run.sh / scripts/test.sh).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PHOTOS="${1:-$ROOT/../shared/photos}"
cd "$ROOT"

OUTPUT="$(mktemp -d)"
trap 'rm -rf "$OUTPUT"' EXIT
mkdir -p docs
QT_QPA_PLATFORM=offscreen "$ROOT/build/tarnovel-screenshot" --png docs/screenshot.png \
    --images "$PHOTOS" --output "$OUTPUT" --count 3
echo "Wrote docs/screenshot.png"
