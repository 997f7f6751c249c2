#!/usr/bin/env bash
# Soak benchmark, not part of CI: one hour of audio (default) through the
# bundle in $BUILD_DIR (default build/) with random automation. Needs a
# finished build (it uses the bundle and the RtGuard preload from it).
#   scripts/soak/run.sh [--seconds 3600] [--rate 48000] [--block 256] [--seed 1]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
guard="$build/tests/reliability/libtessaron_rt_guard.so"
exe="$build/soak/tessaron-soak"
mkdir -p "$build/soak"
# shellcheck disable=SC2046
g++ -std=c++20 -O2 -Wall -Wextra -I"$root" $(pkg-config --cflags lilv-0 lv2) \
  -DTESSARON_BUNDLE_DIR="\"$build/lv2/tessaron.lv2\"" -DTESSARON_URI='"https://tessaron.org/lv2/tessaron"' \
  "$root/scripts/soak/soak.cpp" -o "$exe" $(pkg-config --libs lilv-0) -ldl
if [ -f "$guard" ]; then
  LD_PRELOAD="$guard" "$exe" "$@"
else
  echo "note: $guard missing; allocations are not counted"
  "$exe" "$@"
fi
