#!/usr/bin/env bash
# A long record over VXI-11 into a CSV file: wavlift against pyvisa-py's
# query_binary_values("curve?") with the points written as CSV from Python,
# on the same simulated instrument, in turns in one loop; wall time, CPU
# share and peak memory of each. Runs in a network namespace with a
# portmapper of its own (tests/lan-env.sh: root and rpcbind).
#   bench/lan.sh [runs] [points]      (default 3 runs of 2,000,000 points)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
points=${2:-2000000}
if [ -z "${WAVLIFT_LAN_ENV:-}" ]; then
  # Built in a shell of its own, whose scratch folder goes with it.
  (source scripts/simulator.sh && sim_build)
  WAVLIFT_LAN_ENV=1 exec tests/lan-env.sh "$0" "$runs" "$points"
fi
[ -x /usr/bin/time ] || { echo "bench: /usr/bin/time is missing (apt-get install time)" >&2; exit 1; }
source scripts/simulator.sh
sim_start --vxi11 --record-length "$points"
dir=$SIM_DIR
resource=$(sed -n 3p "$dir/started")
cat >"$dir/pyvisa_csv.py" <<'PY'
import sys, pyvisa
resource, points, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
scope = pyvisa.ResourceManager("@py").open_resource(resource)
scope.write_termination = scope.read_termination = "\n"
scope.timeout = 60000
scope.write("header off;:data:encdg rpbinary;:data:source REFA;:data:start 1;:data:stop %d" % points)
xincr, ymult, yoff = (float(v) for v in scope.query("wfmpre:REFA:xincr?;ymult?;yoff?").split(";"))
curve = scope.query_binary_values("curve?", datatype="B", container=bytes)
with open(out, "w", newline="") as f:
    f.write("time,x\r\n")
    f.writelines("%r,%r\r\n" % (j * xincr, (p - yoff) * ymult) for j, p in enumerate(curve))
PY
measure() {  # name command...: "name wall_s cpu_% peak_KiB"
  local name=$1
  shift
  /usr/bin/time -f "%e %U %S %M" -o "$dir/time" "$@" >/dev/null
  read -r wall user sys rss <"$dir/time"
  awk -v n="$name" -v w="$wall" -v u="$user" -v s="$sys" -v r="$rss" \
    'BEGIN { printf "%-10s %8.3f %7.1f %10d\n", n, w, (w > 0 ? 100 * (u + s) / w : 0), r }'
}
echo "$points points of REFA over VXI-11 into CSV, $runs runs each"
echo "who        wall s   CPU %   peak KiB"
for ((run = 1; run <= runs; run++)); do
  measure wavlift build/wavlift --record-length "$points" -o "$dir/w.csv" "$resource" refa x
  measure pyvisa-py /usr/bin/python3 "$dir/pyvisa_csv.py" "$resource" "$points" "$dir/p.csv"
done
