#!/usr/bin/env bash
# Sets everything up, then starts Tarnovel in the repository root (its working directory).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$ROOT/scripts/setup.sh"
cd "$ROOT"
# OpenBLAS would start a thread per core and spin them at load; the model runtime runs its own
# threads and asks OpenBLAS for single-threaded work only.
export OPENBLAS_NUM_THREADS="${OPENBLAS_NUM_THREADS:-1}"
exec "$ROOT/build/tarnovel" "$@"
