#!/usr/bin/env bash
# A long record into numpy through the Python module, against the command
# line's run of the same record to a .pwl file: both from one scopesim, in
# turns in one loop, over its pseudo-terminal (at the terminal's pace) and
# over its raw socket server (where nothing waits on a wire). For each pair the wall
# times and their ratio (the module's run, the capture() call, over the
# command line's process), and the module's peak memory over the
# interpreter's own once wavlift and numpy are imported (ru_maxrss), beside
# the size of the arrays it made.
#   bench/python.sh [runs] [points]     (default 3 runs of 10,000,000 points)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
points=${2:-10000000}
source scripts/simulator.sh
sim_build -DWAVLIFT_PYTHON=ON
# The simulator prints its terminal, the link and the socket's name at once.
sim_start --record-length "$points" --socket 0
dir=$SIM_DIR
socket=$(sed -n 3p "$dir/started")

echo "port    run  command line s  module s  ratio  module peak MiB  arrays MiB  over MiB"
for ((run = 1; run <= runs; run++)); do
  for port in line lan; do
    if [ $port = line ]; then
      name=$dir/tty args=(--sync --baud 19200 --record-length "$points")
    else
      name=$socket args=(--record-length "$points")
    fi
    /usr/bin/time -f "%e" -o "$dir/time" build/wavlift "${args[@]}" -o "$dir/out.pwl" "$name" refa x
    rm -f "$dir/out.pwl"
    PYTHONPATH=build/python /usr/bin/python3 - "$name" "$points" "$(cat "$dir/time")" "$run" $port <<'PY'
import resource
import sys
import time

import numpy
import wavlift

name, points, cli, run, port = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), *sys.argv[4:]
over_line = dict(sync=True, baud=19200) if port == "line" else {}
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
started = time.monotonic()
cap = wavlift.capture(name, "refa", record_length=points, **over_line)
took = time.monotonic() - started
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
(w,) = cap.waveforms
assert len(w.points) == points
arrays = w.points.nbytes + w.times.nbytes + w.values.nbytes
mib = 1 << 20
print("%-4s  %5s  %14.2f  %8.2f  %5.3f  %15.1f  %10.1f  %8.1f"
      % (port, run, cli, took, took / cli, peak / 1024, arrays / mib, peak / 1024 - arrays / mib))
PY
  done
done
