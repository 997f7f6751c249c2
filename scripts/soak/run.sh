#!/usr/bin/env bash
# Soak benchmark, not part of CI: one hour of audio (default) through the
# bundle in $BUILD_DIR (default build/) with random automation. Needs a
# configured build; builds the soak program (target tessaron-soak) and uses
# the bundle and the RtGuard preload from that build.
#   scripts/soak/run.sh [--seconds 3600] [--rate 48000] [--block 256] [--seed 1]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
guard="$build/tests/reliability/libtessaron_rt_guard.so"
exe="$build/scripts/soak/tessaron-soak"
cmake --build "$build" --target tessaron-soak
if [ -f "$guard" ]; then
  LD_PRELOAD="$guard" "$exe" "$@"
else
  echo "note: $guard missing; allocations are not counted"
  "$exe" "$@"
fi
