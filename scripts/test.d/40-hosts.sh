#!/usr/bin/env bash
# Real-host stage, against the normal build in $BUILD_DIR (default build/):
#  1. lv2apply processes a generated 3-channel file (0.3 s of noise, then
#     silence) with dry at -60 dB: the output must carry a reverb tail after
#     the input has stopped.
#  2. A JACK server with the dummy driver (no sound card, no real-time
#     privileges), jalv loading the bundle as a JACK client, jack_metro
#     clicking into its left input and jack_rec recording its outputs for a
#     few seconds: the recording must not be silent. Then jalv's console
#     command `preset URI`, typed without `presets` first, must set the
#     preset's controls.
# Every process started here is stopped by its PID on exit.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
# The plug-in URI, as the built manifest names it (CMakeLists.txt defines it).
uri=$(sed -n 's/^<\(.*\)>$/\1/p' "$build/lv2/tessaron.lv2/manifest.ttl" | head -n 1)
export LV2_PATH="$build/lv2"
work=$(mktemp -d)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[$i]}" 2>/dev/null || true
    wait "${pids[$i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# Peak of a sound file after `skip` seconds, as sox reports it.
peak() { sox "$1" -n trim "$2" stat 2>&1 | awk '/Maximum amplitude/ {print $3}'; }
above() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }

echo "-- lv2apply"
sox -n -r 48000 -c 3 -b 16 "$work/in.wav" synth 0.3 whitenoise vol 0.5 pad 0 1.7
lv2apply -i "$work/in.wav" -o "$work/out.wav" -c dry -60 -c wet -12 "$uri"
tail=$(peak "$work/out.wav" 0.4)
echo "lv2apply: output peak after the input stopped: $tail"
above "$tail" 0.01 || { echo "lv2apply: no reverb tail in the output"; exit 1; }

echo "-- jackd (dummy driver) + jalv"
export JACK_DEFAULT_SERVER=tessaron-ci-$$ JACK_NO_START_SERVER=1 JACK_NO_AUDIO_RESERVATION=1
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
pids+=($!)
up=0
for _ in $(seq 1 50); do
  if jack_lsp >/dev/null 2>&1; then up=1; break; fi
  sleep 0.2
done
[ "$up" -eq 1 ] || { cat "$work/jackd.log"; echo "jackd did not start"; exit 1; }

# jalv's console reads commands from stdin; a sleeping writer on a fifo keeps
# it open (and is stopped by its PID like the rest).
mkfifo "$work/jalv.in"
sleep 300 >"$work/jalv.in" &
pids+=($!)
stdbuf -oL jalv -n tessaron -x -c dry=-60 -c wet=-12 "$uri" <"$work/jalv.in" >"$work/jalv.log" 2>&1 &
pids+=($!)
jack_metro -n metro -b 240 -f 880 -A 0.5 >"$work/metro.log" 2>&1 &
pids+=($!)
ports=0
for _ in $(seq 1 50); do
  if jack_lsp | grep -q '^tessaron:outRight$' && jack_lsp | grep -q '^metro:'; then ports=1; break; fi
  sleep 0.2
done
[ "$ports" -eq 1 ] || { cat "$work/jalv.log"; jack_lsp; echo "jalv or jack_metro ports missing"; exit 1; }
jack_connect "$(jack_lsp | grep '^metro:' | head -n1)" tessaron:inLeft
jack_rec -f "$work/jack.wav" -d 3 -b 16 tessaron:outLeft tessaron:outRight >"$work/rec.log" 2>&1 &
rec=$!
pids+=($rec)
wait "$rec" || true
level=$(peak "$work/jack.wav" 0)
echo "jalv: recorded $(soxi -D "$work/jack.wav") s, output peak $level"
above "$level" 0.01 || { cat "$work/jalv.log"; echo "jalv: no audio came out"; exit 1; }

echo "-- jalv console: preset without presets first"
printf 'preset https://tessaron.org/lv2/presets#Cathedral\ncontrols\n' >"$work/jalv.in"
applied=0
for _ in $(seq 1 50); do
  if grep -q 'decay = 6\.0' "$work/jalv.log"; then applied=1; break; fi
  sleep 0.1
done
[ "$applied" -eq 1 ] || { cat "$work/jalv.log"; echo "jalv: the preset did not apply"; exit 1; }
echo "real hosts: lv2apply and jalv produced audio; jalv applied a preset"
