#!/usr/bin/env bash
# The main command: installs the Debian packages the build needs, builds into
# build/ (or $BUILD_DIR), installs the bundle and the render command into a
# staging folder under the build (build/install/, through DESTDIR, so nothing
# lands in ~/.lv2 or /usr/local), and renders the built-in demo into OUTDIR
# (default out/demo) with that installed copy: the dry and wet phrase, one
# rendering per preset, the impulse response with its picture, and the RT60
# table.
# Usage: scripts/demo.sh [OUTDIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/out/demo}
bash "$root/scripts/deps.sh" core render
export BUILD_DIR=${BUILD_DIR:-$root/build}
bash "$root/scripts/build.sh"

stage="$BUILD_DIR/install"
rm -rf "$stage"
# The Unspecified component writes its own manifest, so the build's
# install_manifest.txt (what `cmake --build build --target uninstall`
# removes) still describes a real install, if there was one.
DESTDIR="$stage" cmake --install "$BUILD_DIR" --prefix /usr/local --component Unspecified >/dev/null
bundle=$(find "$stage" -type d -name tessaron.lv2 -print -quit)
render="$stage/usr/local/bin/tessaron-render"
if [ -z "$bundle" ] || [ ! -x "$render" ]; then
  echo "demo.sh: cmake --install put no tessaron.lv2 or tessaron-render under $stage" >&2
  exit 1
fi
echo "Rendering the demo with the installed bundle $bundle and command $render"
LV2_PATH=$(dirname "$bundle") "$render" --demo "$out"
