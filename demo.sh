#!/usr/bin/env bash
# Builds wavlift and the simulated oscilloscope, then fetches a waveform from
# the simulator at the real line speed into demo/demo.usr: the demo's files go
# into demo/, a folder of their own that git ignores. Options given to it go
# to wavlift:  ./demo.sh --baud 19200
# With -o they name the files instead:  ./demo.sh --also ch2='V(out)' -o cap-{chan}.pwl
# DEMO_SCOPESIM holds options for the simulator:
#   DEMO_SCOPESIM='--record-length 10000' ./demo.sh --record-length auto -o long.usr
set -euo pipefail
cd "$(dirname "$0")"

usage() {
  cat <<'EOF'
usage: ./demo.sh [wavlift option...]
Builds wavlift and scopesim into build/, starts scopesim (a simulated
oscilloscope on a pseudo-terminal) at the real line speed, runs
  wavlift [option...] 1 ch1 'V(in)' > demo.usr
against it in demo/ (a folder of the demo's own, which git ignores), and
shows the head of each file written and how long the fetch took (about 22 s
at 1200 baud).

Every option but -h and --help goes to wavlift (build/wavlift --help lists
them); with -o they name the files in demo/ instead of demo.usr:
  ./demo.sh --baud 19200
  ./demo.sh --baud 19200 --also ch2='V(out)' -o cap-{chan}.pwl

Environment:
  DEMO_SCOPESIM  options for scopesim (build/scopesim/scopesim --help), e.g.
                 DEMO_SCOPESIM='--record-length 10000' ./demo.sh --baud 19200 \
                   --record-length auto -o long.usr
EOF
}
# Asked for help, the demo neither builds nor starts anything. A lone --
# ends wavlift's options, so a --help after it is no option.
for arg in "$@"; do
  case $arg in
    --) break ;;
    -h | --help) usage; exit 0 ;;
  esac
done

for tool in cmake c++; do
  command -v "$tool" >/dev/null || { echo "demo: $tool is missing (see README: Building)" >&2; exit 1; }
done
source scripts/simulator.sh
echo "demo: building wavlift and scopesim into build/ (a minute on a fresh machine)..."
sim_build
echo "demo: starting scopesim, a simulated oscilloscope, at the real line speed"
# shellcheck disable=SC2086
sim_start --realtime --once ${DEMO_SCOPESIM:-}
dir=$SIM_DIR

# The files the run writes: -o's name, each channel's for {chan}.
files=()
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  case ${args[i]} in
    -o | --output) files+=("${args[i + 1]:-}") ;;
    --output=*) files+=("${args[i]#--output=}") ;;
    -o?*) files+=("${args[i]#-o}") ;;
  esac
done

# The files go where git does not see them, next to nothing of the project.
mkdir -p demo
cd demo
wavlift=../build/wavlift
start=$(date +%s%N)
if [ ${#files[@]} -eq 0 ]; then
  if [ $# -eq 0 ]; then
    echo "\$ WAVLIFT_COM1=$dir/tty wavlift 1 ch1 'V(in)' > demo.usr    (about 22 s at 1200 baud)"
  else
    echo "\$ WAVLIFT_COM1=$dir/tty wavlift $* 1 ch1 'V(in)' > demo.usr"
  fi
  WAVLIFT_COM1="$dir/tty" $wavlift "$@" 1 ch1 'V(in)' >demo.usr
  files=(demo.usr)
else
  echo "\$ WAVLIFT_COM1=$dir/tty wavlift $* 1 ch1 'V(in)'"
  WAVLIFT_COM1="$dir/tty" $wavlift "$@" 1 ch1 'V(in)'
fi
end=$(date +%s%N)
for pattern in "${files[@]}"; do
  pattern=${pattern//\{chan\}/*}
  for file in ${pattern//\{CHAN\}/*}; do
    [ -f "$file" ] || continue
    echo "== demo/$file"
    head -n 8 "$file" | tr -d '\r'
    echo "..."
    printf 'demo/%s: %s lines, %s bytes\n' "$file" "$(wc -l <"$file")" "$(wc -c <"$file")"
  done
done
printf 'fetched in %d.%02d s\n' $(((end - start) / 1000000000)) $(((end - start) / 10000000 % 100))
