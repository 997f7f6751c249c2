#!/usr/bin/env bash
# Real-host stage, against the normal build in $BUILD_DIR (default build/),
# for each plug-in of the bundle (the classic voicing, then Tessaron Wide):
#  1. lv2apply processes a generated 3-channel file (0.3 s of noise, then
#     silence) with dry at -60 dB: the output must carry a reverb tail after
#     the input has stopped.
#  2. A JACK server with the dummy driver (no sound card, no real-time
#     privileges), jalv loading the bundle as a JACK client, jack_metro
#     clicking into its left input and jack_rec recording its outputs for a
#     few seconds: the recording must not be silent. Then jalv's console
#     command `preset URI`, typed without `presets` first, must set the
#     preset's controls.
#  3. Tessaron Wide only: one of its own controls (wetHighCut) automated at
#     jalv's console while it plays, and a jalv session reloaded from a saved
#     state that sets two of them (wetHighCut, bassMult).
# Every process started here is stopped by its PID on exit.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
# The plug-in URIs, as the built manifest names them (CMakeLists.txt defines
# them): every subject that is an lv2:Plugin.
mapfile -t uris < <(awk '/^<.*>$/ {s = substr($0, 2, length($0) - 2)} /a lv2:Plugin/ {print s}' \
  "$build/lv2/tessaron.lv2/manifest.ttl")
[ "${#uris[@]}" -eq 2 ] || { echo "expected two plug-ins in the manifest, found ${#uris[@]}"; exit 1; }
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

sox -n -r 48000 -c 3 -b 16 "$work/in.wav" synth 0.3 whitenoise vol 0.5 pad 0 1.7
for uri in "${uris[@]}"; do
  echo "-- lv2apply $uri"
  lv2apply -i "$work/in.wav" -o "$work/out.wav" -c dry -60 -c wet -12 "$uri"
  tail=$(peak "$work/out.wav" 0.4)
  echo "lv2apply: output peak after the input stopped: $tail"
  above "$tail" 0.01 || { echo "lv2apply: no reverb tail in the output of $uri"; exit 1; }
done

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

# One jalv client per plug-in: audio through it, then a preset typed at its
# console. $1 client name, $2 URI, $3 preset URI.
jalv_check() {
  local name=$1 uri=$2 preset=$3
  echo "-- jalv $uri"
  # jalv's console reads commands from stdin; a sleeping writer on a fifo
  # keeps it open (and is stopped by its PID like the rest).
  mkfifo "$work/$name.in"
  sleep 300 >"$work/$name.in" &
  pids+=($!)
  stdbuf -oL jalv -n "$name" -x -c dry=-60 -c wet=-12 "$uri" <"$work/$name.in" >"$work/$name.log" 2>&1 &
  pids+=($!)
  local ports=0
  for _ in $(seq 1 50); do
    if jack_lsp | grep -q "^$name:outRight\$" && jack_lsp | grep -q '^metro:'; then ports=1; break; fi
    sleep 0.2
  done
  [ "$ports" -eq 1 ] || { cat "$work/$name.log"; jack_lsp; echo "jalv or jack_metro ports missing"; exit 1; }
  jack_connect "$(jack_lsp | grep '^metro:' | head -n1)" "$name:inLeft"
  jack_rec -f "$work/$name.wav" -d 3 -b 16 "$name:outLeft" "$name:outRight" >"$work/$name-rec.log" 2>&1 &
  local rec=$!
  pids+=($rec)
  wait "$rec" || true
  local level
  level=$(peak "$work/$name.wav" 0)
  echo "jalv: recorded $(soxi -D "$work/$name.wav") s, output peak $level"
  above "$level" 0.01 || { cat "$work/$name.log"; echo "jalv: no audio came out of $uri"; exit 1; }

  echo "-- jalv console: preset without presets first"
  printf 'preset %s\ncontrols\n' "$preset" >"$work/$name.in"
  local applied=0
  for _ in $(seq 1 50); do
    if grep -q 'decay = 6\.0' "$work/$name.log"; then applied=1; break; fi
    sleep 0.1
  done
  [ "$applied" -eq 1 ] || { cat "$work/$name.log"; echo "jalv: the preset did not apply to $uri"; exit 1; }
}

# Waits until the jalv log $1 shows the control line $2 (a regular
# expression), else prints the log and fails with $3.
await_line() {
  for _ in $(seq 1 50); do
    if grep -qE "$2" "$1"; then return 0; fi
    sleep 0.1
  done
  cat "$1"
  echo "$3"
  exit 1
}

# Tessaron Wide's own ports in a host: moved at the console of the running
# client $1, then a second client started from a saved session ($2 URI).
wide_ports_check() {
  local name=$1 uri=$2
  echo "-- jalv console: a Wide port moved while playing"
  printf 'set wetHighCut 2500\ncontrols\n' >"$work/$name.in"
  await_line "$work/$name.log" '^wetHighCut = 2500\.0' "jalv: wetHighCut did not move on $uri"
  echo "-- jalv: a session with Wide ports set, reloaded"
  mkdir -p "$work/session"
  cat >"$work/session/manifest.ttl" <<TTL
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
<state.ttl> a pset:Preset ; lv2:appliesTo <$uri> ; rdfs:seeAlso <state.ttl> .
TTL
  cat >"$work/session/state.ttl" <<TTL
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
<> a pset:Preset ;
  lv2:appliesTo <$uri> ;
  lv2:port [ lv2:symbol "wetHighCut" ; pset:value 3000.0 ] , [ lv2:symbol "bassMult" ; pset:value 2.0 ] .
TTL
  mkfifo "$work/session.in"
  sleep 300 >"$work/session.in" &
  pids+=($!)
  stdbuf -oL jalv -n "$name-session" -x -l "$work/session" "$uri" <"$work/session.in" >"$work/session.log" 2>&1 &
  pids+=($!)
  await_line "$work/session.log" 'Comm buffers|Block length|Sample rate' "jalv: the session did not start"
  printf 'controls\n' >"$work/session.in"
  await_line "$work/session.log" '^wetHighCut = 3000\.0' "jalv: the session did not restore wetHighCut"
  await_line "$work/session.log" '^bassMult = 2\.0' "jalv: the session did not restore bassMult"
}

jack_metro -n metro -b 240 -f 880 -A 0.5 >"$work/metro.log" 2>&1 &
pids+=($!)
jalv_check tessaron "${uris[0]}" https://tessaron.org/lv2/presets#Cathedral
jalv_check tessaron-wide "${uris[1]}" https://tessaron.org/lv2/presets#CathedralWide
wide_ports_check tessaron-wide "${uris[1]}"
echo "real hosts: lv2apply and jalv produced audio from both plug-ins; jalv applied a preset to each, moved a" \
  "Wide port and restored Wide ports from a session"
