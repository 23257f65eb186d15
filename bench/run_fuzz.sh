#!/usr/bin/env bash
# Fuzzes the EXIF orientation reader and the APP15 marks scan for a bounded
# time with libFuzzer. Needs clang; not part of CI or CTest.
# Usage: bench/run_fuzz.sh [seconds]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
if ! command -v clang++ >/dev/null 2>&1; then
  echo "run_fuzz: clang++ not found; install clang to fuzz" >&2
  exit 1
fi

build=build-fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target fuzz_orientation -j3

# Seeds: an EXIF block with orientation 6, and one of our APP15 segments.
corpus="$build/fuzz-corpus"
mkdir -p "$corpus"
printf '\xff\xd8\xff\xe1\x00\x22Exif\x00\x00MM\x00\x2a\x00\x00\x00\x08\x00\x01\x01\x12\x00\x03\x00\x00\x00\x01\x00\x06\x00\x00\x00\x00\x00\x00\xff\xd9' \
  >"$corpus/seed-exif"
printf '\xff\xd8\xff\xef\x00\x4cOrvanta\x00{"layer":[100,1],"marks":[{"tool":"line","points":[[0,0],[1,1]]}]}\xff\xd9' \
  >"$corpus/seed-app15"

"$build/bin/fuzz_orientation" -max_total_time="$seconds" -max_len=70000 -timeout=10 \
  -rss_limit_mb=2048 "$corpus"
