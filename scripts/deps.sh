#!/usr/bin/env bash
# Installs the Debian packages the build, the tools and the tests need.
# Usage: scripts/deps.sh [LIST...]   (LIST names files in scripts/deps/ without
# .txt; default: all of them). As root it runs apt-get itself; otherwise it
# prints the exact command and fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lists=("$@")
if [ ${#lists[@]} -eq 0 ]; then
  for f in "$here"/deps/*.txt; do lists+=("$(basename "$f" .txt)"); done
fi
wanted=()
for l in "${lists[@]}"; do
  while read -r pkg _; do
    case "$pkg" in ''|'#'*) continue ;; esac
    wanted+=("$pkg")
  done < "$here/deps/$l.txt"
done
missing=()
for p in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Missing Debian packages: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  # A mirror can fail for a moment: each step is tried three times.
  retry() {
    local n
    for n in 1 2 3; do
      "$@" && return 0
      echo "apt-get failed (try $n of 3); retrying in $((n * 10)) s" >&2
      sleep $((n * 10))
    done
    return 1
  }
  retry apt-get update -q
  retry apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  echo "Install them with:"
  echo "  sudo apt-get install -y ${missing[*]}"
  exit 1
fi
