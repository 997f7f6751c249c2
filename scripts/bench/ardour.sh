#!/usr/bin/env bash
# Calibrates tessaron-bench's host-like mode against a real host: Ardour's
# own DSP statistics (ardour7-lua, headless, the None (Dummy) backend), then
# tessaron-bench --paced on the same plug-ins at the same block size, right
# after, once per buffer size walked between calls (EVICT, MiB; 0: none).
# Writes $BUILD_DIR/bench/ardour-BLOCK.json and calibrate-BLOCK-EVICT.json and
# prints the comparisons (scripts/bench/calibrate.py). Takes a few minutes.
#
# Usage: scripts/bench/ardour.sh            (blocks 256 and 64, EVICT "0 2 8")
#        BLOCKS="256" EVICT="0" SECONDS_EACH=3 ROUNDS=4 scripts/bench/ardour.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
blocks=${BLOCKS:-256 64}
seconds=${SECONDS_EACH:-3}
rounds=${ROUNDS:-4}
evicts=${EVICT:-0 2 8}

bash "$root/scripts/deps.sh" core bench
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSANITIZE=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target tessaron-bench
bench="$build/tools/bench/tessaron-bench"
out="$build/bench"
mkdir -p "$out"
# Ardour finds this plug-in and the pass-through in the build tree, the peers
# on the system (tessaron-bench loads the build tree's bundles by itself).
ardour_lv2_path="$build/lv2:$build/tools/bench/lv2:${LV2_PATH:-/usr/lib/lv2:/usr/local/lib/lv2}"

uris=(
  https://tessaron.org/lv2/tessaron
  https://tessaron.org/lv2/bench-passthrough
  http://plugin.org.uk/swh-plugins/plate
  http://plugin.org.uk/swh-plugins/gverb
  http://drobilla.net/plugins/mda/Ambience
  http://calf.sourceforge.net/plugins/Reverb
  urn:dragonfly:plate
  urn:dragonfly:room
  https://github.com/michaelwillis/dragonfly-reverb
  urn:zamaudio:ZamVerb
)
session=$(mktemp -d)
trap 'rm -rf "$session"' EXIT
for block in $blocks; do
  rm -rf "$session/$block"
  LV2_PATH="$ardour_lv2_path" ardour7-lua "$root/scripts/bench/ardour-dsp.lua" "$session/$block" "$block" "$seconds" "$rounds" \
    "$out/ardour-$block.json" "${uris[@]}" </dev/null
  # The same number of cycles per plug-in and round as Ardour ran.
  cycles=$(( seconds * 48000 / block ))
  for evict in $evicts; do
    json="$out/calibrate-$block-$evict.json"
    "$bench" --paced --evict "$evict" --block "$block" --rounds "$rounds" --cycles "$cycles" --keep-dry \
      --label "paced, evict $evict MiB, block $block (calibration)" --json "$json" "${uris[@]:1}"
    echo "== Ardour against tessaron-bench --paced --evict $evict, block $block"
    python3 "$root/scripts/bench/calibrate.py" "$out/ardour-$block.json" "$json"
  done
done
