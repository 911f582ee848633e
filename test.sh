#!/usr/bin/env bash
# Builds everything and runs the whole test suite: the Linux build as
# released and under AddressSanitizer and UndefinedBehaviorSanitizer, the
# Windows build under Wine (when MinGW-w64 and Wine are there, or
# WAVLIFT_WINDOWS=on), and the fuzz targets for a while.
set -euo pipefail
cd "$(dirname "$0")"
top=$PWD
jobs=$(( $(nproc) * 4 ))

windows=${WAVLIFT_WINDOWS:-auto}
if [ "$windows" = auto ]; then
  windows=off
  command -v x86_64-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null && windows=on
  [ "$windows" = off ] && echo "test: MinGW-w64 or Wine missing, the Windows build is not tested"
fi
wineExe=
[ "$windows" = on ] && wineExe=$top/build-win/wavlift.exe

cmake -S . -B build -DWAVLIFT_BUILD_TESTS=ON -DWAVLIFT_WINE_EXE="$wineExe"
cmake --build build -j
ctest --test-dir build --output-on-failure -j "$jobs" -LE wine

CXX=${SANITIZE_CXX:-c++} cmake -S . -B build-sanitize -DWAVLIFT_BUILD_TESTS=ON \
  -DWAVLIFT_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
cmake --build build-sanitize -j
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs" -LE wine

if [ "$windows" = on ]; then
  cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DWAVLIFT_BUILD_TESTS=ON
  cmake --build build-win -j
  # shellcheck source=tests/wine-env.sh
  source tests/wine-env.sh
  wine_env_start "$top/build-win/wine"
  trap wine_env_stop EXIT
  ctest --test-dir build-win --output-on-failure
  ctest --test-dir build --output-on-failure -L wine
  wine_env_stop
  trap - EXIT
fi

# The fuzz targets, a bounded time each (FUZZ_SECONDS, default 15).
fuzz/run.sh "${FUZZ_SECONDS:-15}"
