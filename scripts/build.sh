#!/usr/bin/env bash
# Configures (once) and builds into build/. Used by run.sh and test.sh.
# --asan: a Debug build with AddressSanitizer and UBSan, into build-asan/.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build
config=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ "${1:-}" = "--asan" ]; then
  dir=build-asan
  # Line tables are enough for the sanitizers' reports, and keep the ~110
  # sanitized programs to a few GB on disk.
  config=(-DCMAKE_BUILD_TYPE=Debug -DVELMORA_ASAN=ON -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1)
fi
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# Paths relative to the checkout, so that another clone of the same sources
# finds the compiled objects in the cache.
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja "${config[@]}" >/dev/null
fi
cmake --build "$dir" -j"${VELMORA_BUILD_JOBS:-$(nproc)}"
