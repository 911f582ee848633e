#!/usr/bin/env bash
# Builds everything and runs the whole test suite: the Linux build as
# released and under AddressSanitizer and UndefinedBehaviorSanitizer, the
# Windows build under Wine (when MinGW-w64 and Wine are there, or
# WAVLIFT_WINDOWS=on), the packages, and the fuzz targets for a while. Ends
# with one line: how many tests passed and failed over all of it.
set -euo pipefail
cd "$(dirname "$0")"
top=$PWD
jobs=$(( $(nproc) * 4 ))

passed=0
failed=0
wine=off
finish() {
  [ "$wine" = on ] && wine_env_stop
  echo "$passed passed, $failed failed"
}
trap finish EXIT

# Runs ctest and counts its tests; a failure is counted, not fatal.
tests() {
  local log
  log=$(mktemp)
  ctest "$@" 2>&1 | tee "$log" || true
  local line
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1 || true)
  rm -f "$log"
  if [ -z "$line" ]; then
    failed=$((failed + 1))
    return
  fi
  local total bad
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
  bad=$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$line")
  passed=$((passed + total - bad))
  failed=$((failed + bad))
}
# Runs one check that is a command of its own.
check() {
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
}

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
tests --test-dir build --output-on-failure -j "$jobs" -LE wine
version=$(sed -nE 's/^project\(wavlift VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
deb() { (cd build && cpack -G DEB >/dev/null) && tests/check_package.sh "build/wavlift_${version}_amd64.deb"; }
check deb
check tests/demo_test.sh

CXX=${SANITIZE_CXX:-c++} cmake -S . -B build-sanitize -DWAVLIFT_BUILD_TESTS=ON \
  -DWAVLIFT_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
cmake --build build-sanitize -j
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  tests --test-dir build-sanitize --output-on-failure -j "$jobs" -LE wine

if [ "$windows" = on ]; then
  cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DWAVLIFT_BUILD_TESTS=ON
  cmake --build build-win -j
  zip() {
    (cd build-win && cpack -G ZIP >/dev/null) &&
      python3 tests/check_zip.py "build-win/wavlift-${version}-windows-x86_64.zip"
  }
  check zip
  # shellcheck source=tests/wine-env.sh
  source tests/wine-env.sh
  wine_env_start "$top/build-win/wine"
  wine=on
  tests --test-dir build-win --output-on-failure
  tests --test-dir build --output-on-failure -L wine
  wine_env_stop
  wine=off
fi

# The fuzz targets, a bounded time each (FUZZ_SECONDS, default 15).
check fuzz/run.sh "${FUZZ_SECONDS:-15}"
[ "$failed" -eq 0 ]
