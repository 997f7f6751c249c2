#!/bin/sh
# Runs a command on an X server of its own: a fresh Xvfb that picks a free
# display number itself (-displayfd), so tests may run side by side. The
# server is stopped by its PID when the command ends; the command's status
# is the result.
#   with-xvfb.sh [-s WIDTHxHEIGHT] COMMAND [ARG...]
set -eu
size=2560x1600
if [ "${1:-}" = "-s" ]; then size=$2; shift 2; fi
dir=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset 3>"$dir/display" >"$dir/log" 2>&1 &
server=$!
stop() { kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -rf "$dir"; }
trap stop EXIT
n=0
while [ ! -s "$dir/display" ]; do
  n=$((n + 1))
  if [ "$n" -gt 200 ] || ! kill -0 "$server" 2>/dev/null; then
    cat "$dir/log" >&2
    echo "with-xvfb.sh: Xvfb did not start" >&2
    exit 1
  fi
  sleep 0.05
done
DISPLAY=":$(head -n1 "$dir/display")"
export DISPLAY
set +e
"$@"
status=$?
set -e
exit "$status"
