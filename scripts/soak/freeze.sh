#!/usr/bin/env bash
# Freeze stability soak, not part of CI: Tessaron Wide frozen for ten minutes
# (default) at 44.1-192 kHz and three sizes, through the bundle in $BUILD_DIR
# (default build/). Needs a configured build.
#   scripts/soak/freeze.sh [--seconds 600]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
cmake --build "$build" --target tessaron-freeze-soak
"$build/scripts/soak/tessaron-freeze-soak" "$@"
