#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest.
# --asan: builds into build-asan/ with AddressSanitizer and UBSan and runs the
# suite there; any sanitizer report fails its test. Other arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build
build_args=()
if [ "${1:-}" = "--asan" ]; then
  shift
  dir=build-asan
  build_args=(--asan)
fi
bash scripts/setup.sh
bash scripts/build.sh "${build_args[@]}"
export QT_QPA_PLATFORM=offscreen
cd "$dir"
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
