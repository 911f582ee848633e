#!/usr/bin/env bash
# How soon a run ends once the line's work is done: the files are made
# while the points cross, so only the rest of the last one, its flush and
# the commit are left. Runs of a long record against scopesim (at the
# pseudo-terminal's pace) into each format, the time from the port's last
# change of speed (back to 9600 baud, after the closing preset's pause) to
# the program's end, read from strace.
#   bench/tail.sh [runs] [points]      (default 3 runs of 1,000,000 points)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
points=${2:-1000000}
command -v strace >/dev/null || { echo "bench: strace is missing (apt-get install strace)" >&2; exit 1; }
source scripts/simulator.sh
sim_build
sim_start --record-length "$points"
dir=$SIM_DIR
echo "format  run  tail ms (from the line's last speed change to the end)"
for format in usr pwl csv; do
  for ((run = 1; run <= runs; run++)); do
    WAVLIFT_COM1="$dir/tty" strace -f -ttt -e trace=ioctl,exit_group -o "$dir/trace" \
      build/wavlift --sync --baud 19200 --record-length "$points" -o "$dir/out.$format" 1 refa x
    python3 - "$dir/trace" "$format" "$run" <<'PY'
import re, sys
last = end = None
for line in open(sys.argv[1]):
    m = re.match(r"\d+\s+(\d+\.\d+)\s+(.*)", line)
    if not m:
        continue
    t, call = float(m.group(1)), m.group(2)
    if "TCSETS" in call:
        last = t
    if call.startswith("exit_group"):
        end = t
print("%-6s  %3s  %7.1f" % (sys.argv[2], sys.argv[3], (end - last) * 1000))
PY
  done
done
