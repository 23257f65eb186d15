#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
export QT_QPA_PLATFORM=offscreen
cd build
# Tests keep to temporary folders: the home they are given is an empty one,
# which holds at most caches afterwards.
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
status=0
env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u XDG_STATE_HOME HOME="$home" \
  ctest --output-on-failure -j"$(nproc)" "$@" || status=$?
left="$(cd "$home" && find . -mindepth 1 -not -path './.cache' -not -path './.cache/*')"
if [ -n "$left" ]; then
  echo "tests wrote into the home folder:" >&2
  echo "$left" >&2
  status=1
fi
exit "$status"
