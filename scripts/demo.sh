#!/usr/bin/env bash
# The main command: installs the Debian packages the build needs, builds the
# two plug-ins, their window and the render command into build/ (or
# $BUILD_DIR; nothing else: the tests are scripts/test.sh's), installs the
# bundle and the render command into a staging folder under the build
# (build/install/, through DESTDIR, so nothing lands in ~/.lv2 or /usr/local),
# and renders the built-in demo into OUTDIR (default out/demo) with that
# installed copy, for both voicings: the dry and wet phrase, one rendering per
# preset, the impulse response with its picture and RT60 table (Tessaron in
# OUTDIR, Tessaron Wide in OUTDIR/wide). Compiler output goes to
# build/demo-build.log, shown only when the build fails.
# Usage: scripts/demo.sh [OUTDIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/out/demo}
bash "$root/scripts/deps.sh" core render
export BUILD_DIR=${BUILD_DIR:-$root/build}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
log="$BUILD_DIR/demo-build.log"
mkdir -p "$BUILD_DIR"

step() { echo "demo.sh: $*"; }
quiet() {
  if ! "$@" >>"$log" 2>&1; then
    echo "demo.sh: failed; the end of $log:" >&2
    tail -n 30 "$log" >&2
    exit 1
  fi
}

: >"$log"
start=$SECONDS
step "building the plug-ins and tessaron-render in $BUILD_DIR ($jobs jobs; log: $log)"
# The options scripts/test.sh configures with, so running the tests after
# the demo compiles only what the demo did not.
quiet cmake -S "$root" -B "$BUILD_DIR" --log-level=WARNING -DWERROR=ON -DCMAKE_BUILD_TYPE=Release
quiet cmake --build "$BUILD_DIR" -j "$jobs" --target tessaron-render tessaron tessaron_wide tessaron_ui

stage="$BUILD_DIR/install"
rm -rf "$stage"
step "installing into the staging folder $stage"
# The Unspecified component writes its own manifest, so the build's
# install_manifest.txt (what `cmake --build build --target uninstall`
# removes) still describes a real install, if there was one.
quiet env DESTDIR="$stage" cmake --install "$BUILD_DIR" --prefix /usr/local --component Unspecified
bundle="$stage/usr/local/lib/lv2/tessaron.lv2"
render="$stage/usr/local/bin/tessaron-render"
if [ ! -f "$bundle/manifest.ttl" ] || [ ! -x "$render" ]; then
  echo "demo.sh: cmake --install put no tessaron.lv2 or tessaron-render under $stage" >&2
  exit 1
fi
step "built and installed in $((SECONDS - start)) s; rendering the demo into $out"
# LV2_PATH unset: the installed command loads the bundle installed beside it.
env -u LV2_PATH "$render" --demo "$out"
