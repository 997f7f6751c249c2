#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD_DIR) with $JOBS jobs (default:
# one a processor). Extra arguments go to cmake.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
# Status lines are left out; configure warnings are shown.
cmake -S "$root" -B "$build" --log-level=WARNING "$@"
cmake --build "$build" -j "$jobs"
