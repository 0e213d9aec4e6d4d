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

# docs/report.png: the report page of tarnovel-batch --report over the same photos, as headless
# Chromium draws it (scripts/setup.sh installs chromium).
if command -v chromium >/dev/null; then
    mkdir "$SCRATCH/best-report"
    (cd "$SCRATCH" && "$ROOT/build/tarnovel-batch" --images photos --output best-report --count 3 \
        --report report.html >/dev/null)
    # The profile lives in the scratch folder, so the user's own browser profile is never touched.
    chromium --headless=new --no-sandbox --disable-gpu --hide-scrollbars --user-data-dir="$SCRATCH/profile" \
        --window-size=1280,1500 --screenshot="$ROOT/docs/report.png" "file://$SCRATCH/report.html" 2>/dev/null
    echo "Wrote docs/report.png"
    # docs/report-moments.png: the same page with distinct moments, over the burst folder that
    # scripts/make-burst-folder.py makes from the shared photos (Debian's python3-opencv).
    if /usr/bin/python3 -c 'import cv2' 2>/dev/null; then
        /usr/bin/python3 "$ROOT/scripts/make-burst-folder.py" "$SCRATCH/bursts" "$PHOTOS"
        mkdir "$SCRATCH/best-moments"
        (cd "$SCRATCH" && "$ROOT/build/tarnovel-batch" --images bursts --output best-moments --count 5 \
            --distinct --report moments.html >/dev/null)
        chromium --headless=new --no-sandbox --disable-gpu --hide-scrollbars --user-data-dir="$SCRATCH/profile" \
            --window-size=1280,1500 --screenshot="$ROOT/docs/report-moments.png" "file://$SCRATCH/moments.html" \
            2>/dev/null
        echo "Wrote docs/report-moments.png"
    fi
else
    echo "No chromium: docs/report.png not made (scripts/setup.sh installs it)"
fi
