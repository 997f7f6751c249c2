#!/usr/bin/env bash
# UI stage, against the normal build in $BUILD_DIR (default build/), on an X
# server of its own (Xvfb, tests/ui/with-xvfb.sh) with a JACK server on the
# dummy driver:
#  1. For both plug-ins (Tessaron and Tessaron Wide), in jalv.gtk3 and
#     jalv.qt5 (suil's X11-in-GTK3 and X11-in-Qt5 wrappers): the UI's window
#     must come up inside the host's window, at the size the host gives it,
#     and drawn; dragging the dry and wet knobs to Off must silence the
#     plug-in's output of a click track, and dragging wet up again must bring
#     the reverb back: the UI's writes reach the plug-in. A screenshot of each
#     goes to $BUILD_DIR/tests/ui/<host>.png (<host>-wide.png for Wide).
#  2. The UI test host's open/close cycles under valgrind, for each plug-in's
#     window: no error, no leak (TESSARON_UI_VALGRIND_CYCLES, default 20; the
#     project's figure for 100 is in docs/window.md).
#  3. lv2lint (TESSARON_LV2LINT, lv2lint on the PATH or ../shared/tools/lv2lint/lv2lint; skipped without
#     one): no FAIL and no WARN for either plug-in with its window.
# Every process started here is stopped by its PID on exit.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
if [ -z "${TESSARON_UI_STAGE_DISPLAY:-}" ]; then
  bash "$root/scripts/deps.sh" ui
  export TESSARON_UI_STAGE_DISPLAY=1
  exec "$root/tests/ui/with-xvfb.sh" -s 1600x1000 bash "$0" "$@"
fi
uris=(https://tessaron.org/lv2/tessaron https://tessaron.org/lv2/tessaron-wide)
layout="$build/tests/ui/tessaron-ui-layout"
shots="$build/tests/ui"
export LV2_PATH="$build/lv2"
work=$(mktemp -d)
pids=()
stop() {  # stops one PID and takes it off the list
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
  local kept=()
  for p in "${pids[@]}"; do [ "$p" = "$1" ] || kept+=("$p"); done
  pids=("${kept[@]}")
}
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[$i]}" 2>/dev/null || true
    wait "${pids[$i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

peak() { sox "$1" -n stat 2>&1 | awk '/Maximum amplitude/ {print $3}'; }
above() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }
record() {  # seconds file: the plug-in's output (its JACK client is $client)
  jack_rec -f "$2" -d "$1" -b 16 "$client:outLeft" "$client:outRight" >"$work/rec.log" 2>&1 &
  local rec=$!
  pids+=("$rec")
  wait "$rec" || true
  pids=("${pids[@]/$rec/}")
}
# Drags a knob of the UI window by dy pixels (negative: up) in ten steps.
drag() {  # window symbol dy
  local w h x y
  read -r w h < <(xwininfo -id "$1" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}')
  read -r x y < <("$layout" "$w" "$h" "$2" ${suffix:+wide})
  xdotool mousemove --window "$1" "$x" "$y" sleep 0.1 mousedown 1 sleep 0.05
  for k in 1 2 3 4 5 6 7 8 9 10; do
    xdotool mousemove --window "$1" "$x" $((y + $3 * k / 10)) sleep 0.03
  done
  xdotool mouseup 1 sleep 0.2
}

export JACK_DEFAULT_SERVER=tessaron-ui-$$ JACK_NO_START_SERVER=1 JACK_NO_AUDIO_RESERVATION=1
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 50); do jack_lsp >/dev/null 2>&1 && break; sleep 0.2; done
jack_lsp >/dev/null 2>&1 || { cat "$work/jackd.log"; echo "jackd did not start"; exit 1; }
jack_metro -n metro -b 240 -f 880 -A 0.5 >"$work/metro.log" 2>&1 &
pids+=($!)

for uri in "${uris[@]}"; do
case "$uri" in *-wide) client="Tessaron Wide" suffix=-wide ;; *) client=Tessaron suffix="" ;; esac
for host in jalv.gtk3 jalv.qt5; do
  echo "-- $host: $client"
  "$host" "$uri" >"$work/$host.log" 2>&1 &
  hostpid=$!
  pids+=("$hostpid")
  ui=""
  for _ in $(seq 1 100); do
    ui=$(xdotool search --classname '^tessaron$' 2>/dev/null | head -n1 || true)
    [ -n "$ui" ] && jack_lsp | grep -qx "$client:outRight" && break
    sleep 0.1
  done
  [ -n "$ui" ] || { cat "$work/$host.log"; echo "$host: the UI's window did not appear"; exit 1; }
  sleep 1  # let the host settle its layout
  # Inside the host's window: walk up to the top-level and read its class.
  top=$ui
  while :; do
    parent=$(xwininfo -id "$top" -tree | awk '/Parent window id:/ {print $4}')
    [ "$parent" = "$(xwininfo -root | awk '/Window id:/ {print $4}')" ] && break
    top=$parent
  done
  class=$(xprop -id "$top" WM_CLASS)
  echo "$host: UI window $ui in top-level $top ($class)"
  case "$class" in *"$host"*) ;; *) echo "$host: the UI is not inside the host's window"; exit 1 ;; esac
  read -r uw uh < <(xwininfo -id "$ui" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}')
  parent=$(xwininfo -id "$ui" -tree | awk '/Parent window id:/ {print $4}')
  read -r pw ph < <(xwininfo -id "$parent" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}')
  echo "$host: UI ${uw}x${uh}, its parent ${pw}x${ph}"
  [ "$uw" = "$pw" ] && [ "$uh" = "$ph" ] && [ "$uw" -ge 490 ] || { echo "$host: the UI does not fill its parent"; exit 1; }
  shot="$shots/$host$suffix.png"
  import -window "$top" "$shot"
  colours=$(convert "$shot" -format %k info:)
  echo "$host: screenshot $shot, $colours colours"
  [ "$colours" -gt 200 ] || { echo "$host: the window looks empty"; exit 1; }

  jack_connect "$(jack_lsp | grep '^metro:' | head -n1)" "$client:inLeft"
  drag "$ui" dry 400
  drag "$ui" wet 400
  sleep 0.5
  record 1 "$work/off.wav"
  off=$(peak "$work/off.wav")
  drag "$ui" wet -150
  sleep 0.3
  record 2 "$work/on.wav"
  on=$(peak "$work/on.wav")
  echo "$host: output peak with dry and wet dragged to Off: $off; wet dragged up: $on"
  above 0.0001 "$off" || { echo "$host: dragging dry and wet to Off did not silence the output"; exit 1; }
  above "$on" 0.001 || { echo "$host: dragging wet up brought no reverb"; exit 1; }
  stop "$hostpid"
  if grep -E -i "segmentation|X Error|BadWindow|BadMatch" "$work/$host.log"; then
    echo "$host: errors in the host's log"
    exit 1
  fi
done
done

echo "-- valgrind: UI open/close cycles"
cycles=${TESSARON_UI_VALGRIND_CYCLES:-20}
for uri in "${uris[@]}"; do
TESSARON_TEST_URI=$uri TESSARON_UI_CYCLES=$cycles valgrind --num-callers=50 --leak-check=full --show-leak-kinds=definite,indirect \
  --errors-for-leak-kinds=definite,indirect --error-exitcode=99 --suppressions="$root/tests/ui/valgrind.supp" \
  "$build/tests/ui/tessaron_ui_tests" --gtest_filter=UiRobust.OpenCloseCycles >"$work/valgrind.log" 2>&1 || {
  cat "$work/valgrind.log"
  echo "valgrind reported errors or leaks over $cycles UI open/close cycles of $uri"
  exit 1
}
echo "$uri:"
grep -E "ERROR SUMMARY|definitely lost|indirectly lost|still reachable" "$work/valgrind.log" | sed 's/^==[0-9]*== */  /'
done

lint=${TESSARON_LV2LINT:-$(command -v lv2lint || true)}
# The workplace keeps a build of the linter in shared/ beside the checkout.
[ -n "$lint" ] || [ ! -x "$root/../shared/tools/lv2lint/lv2lint" ] || lint=$root/../shared/tools/lv2lint/lv2lint
if [ -n "$lint" ] && [ -x "$lint" ]; then
  echo "-- lv2lint"
  for uri in "${uris[@]}"; do
    # The system LV2_PATH, where the linter finds the UI extension's own data.
    env -u LV2_PATH "$lint" -S warn -S note -I "$build/lv2/tessaron.lv2/" "$uri" >"$work/lint.log" 2>&1 || true
    fails=$(grep -c '\[FAIL\]' "$work/lint.log" || true)
    warns=$(grep -c '\[WARN\]' "$work/lint.log" || true)
    echo "$uri: $fails FAIL, $warns WARN"
    [ "$fails" = 0 ] && [ "$warns" = 0 ] || { grep -A3 -E '\[(FAIL|WARN)\]' "$work/lint.log"; exit 1; }
  done
else
  echo "-- lv2lint: not found (set TESSARON_LV2LINT), skipped"
fi
echo "UI: both windows embedded in jalv.gtk3 and jalv.qt5, writes reach the plug-ins, $cycles open/close cycles each clean under valgrind"
