#!/usr/bin/env bash
# Sets everything up, then starts Tarnovel in the repository root (its working directory).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$ROOT/scripts/setup.sh"
cd "$ROOT"
exec "$ROOT/build/tarnovel" "$@"
