#!/usr/bin/env bash
# Builds wavlift and the simulated oscilloscope, then fetches a waveform from
# the simulator at the real line speed into demo.usr. Options given to it go
# to wavlift:  ./demo.sh --baud 19200
set -euo pipefail
cd "$(dirname "$0")"

for tool in cmake c++; do
  command -v "$tool" >/dev/null || { echo "demo: $tool is missing (see README: Building)" >&2; exit 1; }
done
source scripts/simulator.sh
echo "demo: building wavlift and scopesim into build/ (a minute on a fresh machine)..."
sim_build
echo "demo: starting scopesim, a simulated oscilloscope, at the real line speed"
sim_start --realtime --once
dir=$SIM_DIR

if [ $# -eq 0 ]; then
  echo "\$ WAVLIFT_COM1=$dir/tty wavlift 1 ch1 'V(in)' > demo.usr    (about 22 s at 1200 baud)"
else
  echo "\$ WAVLIFT_COM1=$dir/tty wavlift $* 1 ch1 'V(in)' > demo.usr"
fi
start=$(date +%s%N)
WAVLIFT_COM1="$dir/tty" build/wavlift "$@" 1 ch1 'V(in)' >demo.usr
end=$(date +%s%N)
head -n 12 demo.usr | tr -d '\r'
echo "..."
printf 'demo.usr: %s lines, %s bytes, fetched in %d.%02d s\n' "$(wc -l <demo.usr)" \
  "$(wc -c <demo.usr)" $(((end - start) / 1000000000)) $(((end - start) / 10000000 % 100))
