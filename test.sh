#!/usr/bin/env bash
# Builds everything and runs the whole test suite: once as released, once
# under AddressSanitizer and UndefinedBehaviorSanitizer; then runs the fuzz
# targets for a while.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(( $(nproc) * 4 ))

cmake -S . -B build -DWAVLIFT_BUILD_TESTS=ON
cmake --build build -j
ctest --test-dir build --output-on-failure -j "$jobs"

CXX=${SANITIZE_CXX:-c++} cmake -S . -B build-sanitize -DWAVLIFT_BUILD_TESTS=ON \
  -DWAVLIFT_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
cmake --build build-sanitize -j
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

# The fuzz targets, a bounded time each (FUZZ_SECONDS, default 15).
fuzz/run.sh "${FUZZ_SECONDS:-15}"
