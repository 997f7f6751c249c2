#!/usr/bin/env bash
# Mutation check: does the test suite notice when the sound is wrong?
#
# Copies the working tree (tracked files, uncommitted edits included) to a
# scratch folder, builds it there once, then applies each fault below on its
# own, rebuilds incrementally, runs CTest and restores the file. Prints one
# table row per fault: caught (some test failed, with the failing tests'
# names) or missed. Exits non-zero if any fault is missed or the unmodified
# tree does not pass. Not part of CI: it takes minutes.
#
#   bash scripts/mutate.sh              every fault
#   bash scripts/mutate.sh NAME ...     the named faults only
#
# MUTATE_DIR  scratch folder (default: a new temporary one, removed at the
#             end); an existing one is reused, so a rerun builds only what
#             changed
# JOBS        parallel build and test jobs (default 6)
#
# Left out of each run, as they check nothing a fault here can change and
# take most of the time: the random partitions of cycle independence (the
# constant and mixed cycle cuts stay), the impulse-response report's own
# tests, the demo, and the AArch64 cross-build of the digest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-6}
skip='RandomPartitionsMatchSingleCall|render\.ir_report|RenderDemo'

if [ -n "${MUTATE_DIR:-}" ]; then
  scratch=$MUTATE_DIR
  mkdir -p "$scratch"
else
  scratch=$(mktemp -d)
fi
src=$scratch/src
build=$scratch/build
saved=$scratch/saved
log=$scratch/log
mkdir -p "$src" "$saved" "$log"

# --- The faults: one function each, editing files below $src --------------

# Replaces the one occurrence of $2 in file $1 by $3 (literal text); fails if
# $2 does not occur exactly once, so a fault cannot silently stop applying.
edit() {
  local file=$src/$1
  [ -f "$saved/$1" ] || { mkdir -p "$(dirname "$saved/$1")"; cp "$file" "$saved/$1"; }
  OLD=$2 NEW=$3 perl -0777 -i -pe '$n += s/\Q$ENV{OLD}\E/$ENV{NEW}/g; END { exit($n == 1 ? 0 : 3) }' "$file" \
    || { echo "fault does not apply: '$2' is not found exactly once in $1" >&2; return 1; }
}

faults=(
  hadamard-rows input-scale no-flush-to-zero filter-on-wrong-line gate-threshold vibrato-rate
  feed-table-shifted smoother-time-halved tap-sides-swapped diffuser-sign predelay-truncated decay-law
  mirror-not-refreshed vibrato-phase aux-routes-swapped width-ignored line-fade-reset
  wide-shelf-law wide-damping-corner wide-output-sign wide-early-gain wide-dc-corner wide-cubic-coefficient
  wide-vibrato-rate wide-vibrato-phase wide-early-allpass
)

describe() {
  case $1 in
    hadamard-rows) echo "two rows of the Hadamard butterfly swapped" ;;
    input-scale) echo "network input scale 0.25 -> 0.3" ;;
    no-flush-to-zero) echo "flush-to-zero off during run" ;;
    filter-on-wrong-line) echo "low-pass B on line 6 instead of line 1" ;;
    gate-threshold) echo "silence threshold 1e-4 -> 1e-3" ;;
    vibrato-rate) echo "vibrato rate 0.5 -> 0.6 Hz" ;;
    feed-table-shifted) echo "feed modes shifted by one (0 left, 1 right, 2 both)" ;;
    smoother-time-halved) echo "20 ms parameter glide -> 10 ms" ;;
    tap-sides-swapped) echo "output-tap offsets on the other channel" ;;
    diffuser-sign) echo "all-pass diffusers with the sign of g flipped" ;;
    predelay-truncated) echo "predelay rounded down instead of to nearest" ;;
    decay-law) echo "RT60 law with ln(0.001) -> -6.5 in the coefficient update" ;;
    mirror-not-refreshed) echo "ring mirror block never refreshed" ;;
    vibrato-phase) echo "vibrato B starting phase 0.25 -> 0.5 turns" ;;
    aux-routes-swapped) echo "aux into 1 and 2 swapped" ;;
    width-ignored) echo "width control without effect" ;;
    line-fade-reset) echo "a retired line crossfade leaves its lines marked fading" ;;
    wide-shelf-law) echo "Wide: high shelf gain the mid-band gain to the 5th power instead of the 4th" ;;
    wide-damping-corner) echo "Wide: high shelf corner 5 x damping -> 4 x damping" ;;
    wide-output-sign) echo "Wide: left output sign of line 1 flipped" ;;
    wide-early-gain) echo "Wide: early tap A gain 0.7 -> 0.6" ;;
    wide-dc-corner) echo "Wide: DC blocker corner 15 -> 30 Hz" ;;
    wide-cubic-coefficient) echo "Wide: cubic read's x[0] weight in c2 -2.5 -> -2 (the eight-lane read)" ;;
    wide-vibrato-rate) echo "Wide: vibrato B rate 0.79 -> 0.7 Hz" ;;
    wide-vibrato-phase) echo "Wide: vibrato B starting phase 0.5 -> 0.25 turns" ;;
    wide-early-allpass) echo "Wide: early all-pass gain 0.6 -> 0.5" ;;
  esac
}

apply() {
  case $1 in
    hadamard-rows)
      edit engine/ReverbEngine.h \
        $'s[base] = a0 + a2;\n            s[base + 1] = a1 + a3;\n            s[base + 2] = a0 - a2;' \
        $'s[base] = a0 + a2;\n            s[base + 2] = a1 + a3;\n            s[base + 1] = a0 - a2;' ;;
    input-scale)
      edit plugin/AudioStage.h 'NetworkInputScale = 0.25f;' 'NetworkInputScale = 0.3f;' ;;
    no-flush-to-zero)
      if [ "$(uname -m)" = aarch64 ]; then
        edit plugin/FloatingPointScope.h 'mode |= 1ull << 24;' 'mode |= 0ull;'
      else
        edit plugin/FloatingPointScope.h 'mode |= 0x8040u;' 'mode |= 0u;'
      fi ;;
    filter-on-wrong-line)
      edit engine/ReverbEngine.h 'ProcessorSlots[6] = {4, 5, 2, 3, 0, 1};' 'ProcessorSlots[6] = {4, 5, 2, 3, 0, 6};' ;;
    gate-threshold)
      edit plugin/GateTail.h 'SilenceThreshold = 1e-4f;' 'SilenceThreshold = 1e-3f;' ;;
    vibrato-rate)
      edit blocks/BlockVibrato.h 'setRate(0.5f);' 'setRate(0.6f);' ;;
    feed-table-shifted)
      edit plugin/Setters.cpp $'    if (m == 1.0f) {\n        feedGainA.target = 1.0f;' $'    if (m == 0.0f) {\n        feedGainA.target = 1.0f;' &&
      edit plugin/Setters.cpp '} else if (m == 2.0f) {' '} else if (m == 1.0f) {' ;;
    smoother-time-halved)
      edit plugin/ReverbPlugin.cpp 'constexpr float GlideMs = 20.0f;' 'constexpr float GlideMs = 10.0f;' ;;
    tap-sides-swapped)
      edit engine/ReverbEngine.cpp 'tapOffsetA[j] = r < h ?' 'tapOffsetB[j] = r < h ?' &&
      edit engine/ReverbEngine.cpp 'tapOffsetB[j] = r >= h ?' 'tapOffsetA[j] = r >= h ?' ;;
    diffuser-sign)
      edit engine/ReverbEngine.h 'const simd::Half8 y = r[h] - g * x[h];' 'const simd::Half8 y = r[h] + g * x[h];' &&
      edit engine/ReverbEngine.h 'simd::storeHalf(write + 8 * h, x[h] + g * y);' 'simd::storeHalf(write + 8 * h, x[h] - g * y);' &&
      edit engine/InputSection.cpp 'const float y = v - g * x;' 'const float y = v + g * x;' &&
      edit engine/InputSection.cpp 'buffer[writeIndex] = x + g * y;' 'buffer[writeIndex] = x - g * y;' ;;
    predelay-truncated)
      edit engine/InputSection.cpp 'std::min(roundCount((predelayMs * rateHz) * 0.001f)' 'std::min(truncCount((predelayMs * rateHz) * 0.001f)' ;;
    decay-law)
      edit params/DecayLaw.h 'LnThousandth = -6.9077554f;' 'LnThousandth = -6.5f;' ;;
    mirror-not-refreshed)
      edit engine/LineNetwork.h 'const bool refreshMirror = writePos == 0;' 'const bool refreshMirror = false;' ;;
    vibrato-phase)
      edit engine/ReverbEngine.cpp 'vibrato[1].init(fs, 0.25,' 'vibrato[1].init(fs, 0.5,' ;;
    aux-routes-swapped)
      edit plugin/Setters.cpp 'const bool afterDiffusers = m >= 2.0f;' 'const bool afterDiffusers = m == 1.0f;' &&
      edit plugin/Setters.cpp 'const bool afterPredelay = m == 1.0f;' 'const bool afterPredelay = m >= 2.0f;' ;;
    width-ignored)
      edit plugin/AudioStage.h '(mid + side * w) * g)' '(mid + side) * g)' &&
      edit plugin/AudioStage.h '(mid - side * w) * g)' '(mid - side) * g)' &&
      edit plugin/AudioStage.h '(mid + side * k.width) * k.wet;' '(mid + side) * k.wet;' &&
      edit plugin/AudioStage.h '(mid - side * k.width) * k.wet;' '(mid - side) * k.wet;' ;;
    line-fade-reset)
      edit engine/ReverbEngine.cpp 'std::fill(lineFading, lineFading + LineCount, false);' '' ;;
    wide-shelf-law)
      edit engine/wide/WideNetwork.cpp 'std::max(std::exp(l * trebleE), ShelfSigmaFloor)' 'std::max(std::exp(l * (trebleE * 1.25f)), ShelfSigmaFloor)' ;;
    wide-damping-corner)
      edit engine/wide/WideNetwork.h 'DampingCornerFactor = 5.0f;' 'DampingCornerFactor = 4.0f;' ;;
    wide-output-sign)
      edit engine/wide/WideNetwork.h 'SignL[LineCount] = {1, -1, 1, 1,' 'SignL[LineCount] = {1, 1, 1, 1,' ;;
    wide-early-gain)
      edit engine/wide/WideNetwork.h 'EarlyGainA = 0.7f;' 'EarlyGainA = 0.6f;' ;;
    wide-dc-corner)
      edit engine/wide/WideNetwork.h 'DcBlockHz = 15.0f;' 'DcBlockHz = 30.0f;' ;;
    wide-cubic-coefficient)
      edit engine/wide/WideVibrato.cpp 'std::fma(-2.5f, v0[k], vm[k])' 'std::fma(-2.0f, v0[k], vm[k])' ;;
    wide-vibrato-rate)
      edit engine/wide/WideNetwork.h 'VibratoRateB = 0.79f;' 'VibratoRateB = 0.7f;' ;;
    wide-vibrato-phase)
      edit engine/wide/WideNetwork.h 'VibratoPhaseB = 0.5;' 'VibratoPhaseB = 0.25;' ;;
    wide-early-allpass)
      edit engine/wide/WideNetwork.h 'EarlyAllpassGain = 0.6f;' 'EarlyAllpassGain = 0.5f;' ;;
    *) echo "no fault named $1" >&2; return 1 ;;
  esac
}

restore() {
  (cd "$saved" && find . -type f) | while read -r f; do cp "$saved/$f" "$src/$f"; rm "$saved/$f"; done
}
trap_restore() { restore; [ -n "${MUTATE_DIR:-}" ] || rm -rf "$scratch"; }
trap trap_restore EXIT

# --- Build and test ---------------------------------------------------------

build_and_test() {  # $1: log name; sets failed (newline-separated test names); returns 2 on a build failure
  failed=""
  if ! cmake --build "$build" -j "$jobs" >"$log/$1.build" 2>&1; then return 2; fi
  rm -f "$build/Testing/Temporary/LastTestsFailed.log"
  ctest --test-dir "$build" -j "$jobs" -E "$skip" --timeout 300 >"$log/$1.ctest" 2>&1 || true
  if [ -f "$build/Testing/Temporary/LastTestsFailed.log" ]; then
    failed=$(cut -d: -f2- "$build/Testing/Temporary/LastTestsFailed.log" | sed 's/  # GetParam() = .*//')
  fi
  return 0
}

restore
# Only files whose content differs are copied: they get a new time stamp, the
# rest keep theirs, so a reused build rebuilds what changed and no more.
(cd "$root" && git ls-files -z) | while IFS= read -r -d '' f; do
  [ -f "$root/$f" ] || continue
  if ! cmp -s "$root/$f" "$src/$f"; then mkdir -p "$(dirname "$src/$f")"; cp "$root/$f" "$src/$f"; fi
done
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DWERROR=OFF -DTESSARON_AARCH64_CXX=OFF >"$log/configure" 2>&1

echo "Building and testing the unmodified tree in $scratch ..."
if ! build_and_test unmodified; then echo "the unmodified tree does not build: $log/unmodified.build" >&2; exit 1; fi
if [ -n "$failed" ]; then
  echo "the unmodified tree fails these tests (see $log/unmodified.ctest):" >&2
  echo "$failed" >&2
  exit 1
fi

selected=("$@")
[ ${#selected[@]} -gt 0 ] || selected=("${faults[@]}")
rows=()
missed=0
for name in "${selected[@]}"; do
  echo "  $name ..."
  if ! apply "$name"; then restore; exit 1; fi
  status=0
  build_and_test "$name" || status=$?
  restore
  if [ "$status" -eq 2 ]; then
    rows+=("| $name: $(describe "$name") | BUILD FAILED | see $log/$name.build |")
    missed=$((missed + 1))
  elif [ -z "$failed" ]; then
    rows+=("| $name: $(describe "$name") | MISSED | |")
    missed=$((missed + 1))
  else
    count=$(echo "$failed" | wc -l)
    # sed reads the whole list (head would close the pipe early, and under
    # pipefail the writer's SIGPIPE would end the script).
    shown=$(echo "$failed" | sed -n '1,6p' | paste -sd ',' | sed 's/,/, /g')
    [ "$count" -le 6 ] || shown="$shown, +$((count - 6)) more"
    rows+=("| $name: $(describe "$name") | caught by $count | $shown |")
  fi
done

echo
echo "| fault | result | failing tests |"
echo "|---|---|---|"
printf '%s\n' "${rows[@]}"
[ "$missed" -eq 0 ]
