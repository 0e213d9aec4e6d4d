#!/usr/bin/env bash
# Makes docs/screenshot.png: the window after a run over the shared sample photos, drawn
# without a display. Run scripts/setup.sh first (or scripts/run.sh / scripts/test.sh).
#
# The run happens in a scratch working directory that links to the prepared data and model, so
# the fields show short relative folders and the copies never land in the repository.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PHOTOS="$(cd "${1:-$ROOT/../shared/photos}" && pwd)"

SCRATCH="$(mktemp -d)"
trap 'rm -rf "$SCRATCH"' EXIT
ln -s "$ROOT/data" "$SCRATCH/data"
ln -s "$ROOT/models" "$SCRATCH/models"
ln -s "$ROOT/icon.ico" "$SCRATCH/icon.ico"
ln -s "$PHOTOS" "$SCRATCH/photos"
mkdir "$SCRATCH/best"

mkdir -p "$ROOT/docs"
(cd "$SCRATCH" && QT_QPA_PLATFORM=offscreen "$ROOT/build/tarnovel-screenshot" \
    --png "$ROOT/docs/screenshot.png" --images photos --output best --count 3)
echo "Wrote docs/screenshot.png"
