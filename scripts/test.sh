#!/usr/bin/env bash
# Sets up, checks the C++ formatting, builds (warnings are errors) and runs
# every test: the CTest suite, then each stage in scripts/test.d/ in name
# order (sanitizer build, fuzzing, real hosts). Fails on the first failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# The peer reverbs (bench.txt) are for the benchmark only.
bash "$root/scripts/deps.sh" core host render reliability crosscheck
# Every tracked C++ file as .clang-format has it, checked before anything is
# built; `clang-format -i FILE` fixes one.
mapfile -t sources < <(git -C "$root" ls-files '*.cpp' '*.h')
unformatted=()
for f in "${sources[@]}"; do
  clang-format --dry-run --Werror "$root/$f" >/dev/null 2>&1 || unformatted+=("$f")
done
if [ ${#unformatted[@]} -gt 0 ]; then
  echo "Not formatted as .clang-format asks (clang-format -i FILE):"
  printf '  %s\n' "${unformatted[@]}"
  exit 1
fi
export BUILD_DIR=${BUILD_DIR:-$root/build}
bash "$root/scripts/build.sh" -DWERROR=ON -DCMAKE_BUILD_TYPE=Release
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$jobs"
shopt -s nullglob
for stage in "$root"/scripts/test.d/*.sh; do
  echo "== $(basename "$stage")"
  bash "$stage"
done
echo "All tests passed."
