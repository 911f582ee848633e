#!/usr/bin/env bash
# Builds everything and runs the whole test suite: the Linux build as
# released and under AddressSanitizer and UndefinedBehaviorSanitizer, the
# Windows build under Wine (when MinGW-w64 and Wine are there, or
# WAVLIFT_WINDOWS=on), the Python module (when it can be built, or
# WAVLIFT_PYTHON=on), the packages, and the fuzz targets for a while. Ends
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
# Runs the Python module's tests with pytest and counts them as ctest's are.
pytests() {
  local log
  log=$(mktemp)
  /usr/bin/python3 -m pytest -p no:cacheprovider "$@" 2>&1 | tee "$log" || true
  local line
  line=$(grep -E '^(=+ )?[0-9]+ (passed|failed|errors?|skipped|deselected)\b.* in [0-9.]+s' "$log" |
    tail -1 || true)
  rm -f "$log"
  if [ -z "$line" ]; then
    failed=$((failed + 1))
    return
  fi
  count() { grep -oE "[0-9]+ $1" <<<"$line" | grep -oE '[0-9]+' || echo 0; }
  passed=$((passed + $(count passed)))
  failed=$((failed + $(count failed) + $(count 'errors?')))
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

# The Python module, for the system's python3 (WAVLIFT_PYTHON=on|off, or
# built when pybind11, the interpreter's headers, numpy and pytest are
# there). Its tests run against the build, or with
# WAVLIFT_PYTHON_INSTALLED=1 against the module installed into python3.
python=${WAVLIFT_PYTHON:-auto}
if [ "$python" = auto ]; then
  python=off
  [ -f /usr/include/pybind11/pybind11.h ] && /usr/bin/python3 -c '
import os, sys, sysconfig
import numpy, pytest
sys.exit(not os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")))' \
    2>/dev/null && python=on
  [ "$python" = off ] &&
    echo "test: pybind11-dev, python3-dev, python3-numpy or python3-pytest missing, the Python module is not tested"
fi

cmake -S . -B build -DWAVLIFT_BUILD_TESTS=ON -DWAVLIFT_WINE_EXE="$wineExe" -DWAVLIFT_PYTHON="$python"
cmake --build build -j
tests --test-dir build --output-on-failure -j "$jobs" -LE wine
[ "$python" = on ] && WAVLIFT_BUILD=$top/build pytests python/tests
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
