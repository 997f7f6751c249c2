#!/usr/bin/env bash
# Fuzzing stage: builds the libFuzzer harness over LV2 host call sequences
# with clang (ASan + UBSan, plug-in sources compiled in) into build-fuzz/, once
# for each voicing, and runs each from the committed corpus for its share of
# FUZZ_SECONDS (default 60: half each, side by side where there are two cores)
# with a fixed FUZZ_SEED (default 1), so a CI failure can be replayed. New corpus
# entries go to a scratch folder, never into the repo. Fails on any crash,
# sanitizer report or broken host invariant.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-60}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
seed=${FUZZ_SEED:-1}
cc=$(command -v clang-22 || command -v clang)
cxx=$(command -v clang++-22 || command -v clang++)
CC=$cc CXX=$cxx cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release --log-level=WARNING
cmake --build "$build" --target tessaron_fuzz_host tessaron_wide_fuzz_host -j "$jobs"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
first=$((seconds / 2))
# One fuzzer for its share of the time; its output and exit status go to
# files in its scratch folder. $1 the program (in the build tree), $2 seconds.
fuzz_one() {
  local out="$scratch/$(basename "$1")"
  mkdir -p "$out/new"
  set +e
  "$build/$1" -seed="$seed" -max_total_time="$2" -max_len=512 -len_control=0 -timeout=20 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="$out/" "$out/new" "$root/fuzz/corpus" >"$out/log" 2>&1
  echo $? >"$out/status"
  set -e
}
runs=("fuzz/tessaron_fuzz_host $first" "tests/wide/tessaron_wide_fuzz_host $((seconds - first))")
# With two cores or more the two voicings' fuzzers run side by side: the same
# fuzzing, in half the stage's time.
pids=()
for run in "${runs[@]}"; do
  set -- $run
  if [ "$jobs" -ge 2 ]; then
    fuzz_one "$1" "$2" &
    pids+=($!)
  else
    fuzz_one "$1" "$2"
  fi
done
for pid in "${pids[@]}"; do wait "$pid"; done
for run in "${runs[@]}"; do
  set -- $run
  out="$scratch/$(basename "$1")"
  echo "-- $1 for $2 s"
  tail -n 25 "$out/log"
  status=$(cat "$out/status")
  if [ "$status" -ne 0 ]; then
    echo "fuzzing $1 failed (status $status); reproducer:"
    ls "$out"/crash-* "$out"/leak-* "$out"/timeout-* 2>/dev/null || true
    for f in "$out"/crash-* "$out"/leak-* "$out"/timeout-*; do
      [ -f "$f" ] && od -An -tx1 "$f" | head -5
    done
    exit "$status"
  fi
done
