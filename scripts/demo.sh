#!/usr/bin/env bash
# The main command: installs the Debian packages the build needs, builds into
# build/ (or $BUILD_DIR), installs the bundle into a staging folder under the
# build (build/install/, through DESTDIR, so nothing lands in ~/.lv2 or
# /usr/local), and renders the built-in demo into OUTDIR (default out/demo)
# with that installed copy: the dry and wet phrase, one rendering per preset,
# the impulse response with its picture, and the RT60 table.
# Usage: scripts/demo.sh [OUTDIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/out/demo}
bash "$root/scripts/deps.sh" core render
export BUILD_DIR=${BUILD_DIR:-$root/build}
bash "$root/scripts/build.sh"

stage="$BUILD_DIR/install"
rm -rf "$stage"
DESTDIR="$stage" cmake --install "$BUILD_DIR" --prefix /usr/local >/dev/null
bundle=$(find "$stage" -type d -name tessaron.lv2 -print -quit)
if [ -z "$bundle" ]; then
  echo "demo.sh: cmake --install put no tessaron.lv2 under $stage" >&2
  exit 1
fi
echo "Rendering the demo with the installed bundle $bundle"
LV2_PATH=$(dirname "$bundle") "$BUILD_DIR/tools/render/tessaron-render" --demo "$out"
