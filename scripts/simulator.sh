# Sourced by the demo and the benchmark: builds the programs and runs
# scopesim in a scratch directory that goes away with the script.
#   sim_build [CMAKE-OPTION...] configure and build into build/
#   sim_start OPTION...         start scopesim linked at $SIM_DIR/tty
#   sim_wait                    wait for a --once simulator to end

SIM_DIR=$(mktemp -d)
SIM_PID=
sim_cleanup() {
  [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null && wait "$SIM_PID" 2>/dev/null
  rm -rf "$SIM_DIR"
}
trap sim_cleanup EXIT

sim_build() {
  # A first build needs no GoogleTest; a build the tests configured stays so.
  local tests=()
  [ -f build/CMakeCache.txt ] || tests=(-DWAVLIFT_BUILD_TESTS=OFF)
  cmake -S . -B build "${tests[@]}" "$@" >/dev/null
  cmake --build build -j >/dev/null
}

sim_start() {
  rm -f "$SIM_DIR/tty" "$SIM_DIR/started"
  build/scopesim/scopesim --link "$SIM_DIR/tty" "$@" >"$SIM_DIR/started" &
  SIM_PID=$!
  for _ in $(seq 50); do [ -s "$SIM_DIR/started" ] && return 0; sleep 0.1; done
  echo "the simulator did not start" >&2
  return 1
}

sim_wait() {
  wait "$SIM_PID" || true
  SIM_PID=
}
