#!/usr/bin/env bash
# Builds the fuzz targets with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs each for a bounded time from its seeds.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-15}
clangxx=${CLANGXX:-$(command -v clang++ || command -v clang++-14 || true)}
[ -n "$clangxx" ] || { echo "fuzz: clang++ not found" >&2; exit 1; }

CXX=$clangxx cmake -S . -B build-fuzz -DWAVLIFT_FUZZ=ON -DWAVLIFT_SANITIZE=ON \
  -DWAVLIFT_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j

for name in args reply curve_header parmrk telnet svg usr_number; do
  work=build-fuzz/corpus/$name
  mkdir -p "$work"
  echo "fuzz: $name for ${seconds}s"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "build-fuzz/fuzz/${name}_fuzzer" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix=build-fuzz/ "$work" "fuzz/corpus/$name" 2>&1 |
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)|ERROR|SUMMARY|Done' || true
  if ls build-fuzz/crash-* build-fuzz/leak-* build-fuzz/timeout-* >/dev/null 2>&1; then
    echo "fuzz: $name found a problem, see build-fuzz/" >&2
    exit 1
  fi
done
