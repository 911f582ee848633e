#!/usr/bin/env bash
# Full-record runs of wavlift against scopesim --realtime: wall time
# against the line limit, CPU time and peak memory.
#   bench/run.sh [runs] [baud] [option...]
# (default 3 runs at 1200 baud; needs /usr/bin/time, Debian package "time").
# Options go to wavlift (--sync, --also CHAN=EXPR, --width 2, ...);
# --record-length N makes the simulator's record N points long and has
# wavlift fetch all of it.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
baud=${2:-1200}
shift $(( $# > 2 ? 2 : $# ))
options=("$@")
simOptions=()
record=2500
for ((i = 0; i < ${#options[@]}; i++)); do
  if [ "${options[i]}" = --record-length ]; then
    record=${options[i + 1]}
    simOptions+=(--record-length "$record")
  fi
done
# Several waveforms go to standard output side by side.
for o in "${options[@]}"; do [ "$o" = --also ] && options+=(--format csv) && break; done
[ -x /usr/bin/time ] || { echo "bench: /usr/bin/time is missing (apt-get install time)" >&2; exit 1; }

source scripts/simulator.sh
sim_build
dir=$SIM_DIR

# The time the line needs for what crossed it, from the simulator's log:
# every character at its end's speed, 10 bits each, and the 100 ms pause the
# program leaves after each message but the curve request. The program
# waits for its own characters' time on the line as a UART makes it wait, so
# the line limit is the bound; the second figure, the instrument's characters
# and the pauses alone, is what a program that did not wait would need.
limits() {
  awk '
    function bytes(s) { gsub(/\\x[0-9A-F][0-9A-F]|\\[nr]/, "X", s); return length(s) }
    {
      pc = $NF; sub(/scope=/, "", pc); inst = pc
      pcs = $(NF - 1); sub(/pc=/, "", pcs)
    }
    $2 == "recv" {
      text = $0; sub(/^[^"]*"/, "", text); sub(/" pc=.*$/, "", text)
      pcTime += (bytes(text) + 1) * 10 / pcs
      # The commands of one message arrive a few character times apart; a
      # message that follows a pause arrives 100 ms or more after the last.
      # The wait after "curve?" is the curve, not a pause.
      if (seen && prev != "curve?" && $1 - last > 0.05) pauses++
      seen = 1; prev = text; last = $1
    }
    $2 == "send" && $3 == "curve" {
      n = $0; sub(/^.*\(/, "", n); sub(/ bytes\).*$/, "", n); instTime += n * 10 / inst
    }
    $2 == "send" && $3 != "curve" && $3 != "stray" {
      text = $0; sub(/^[^"]*"/, "", text); sub(/" pc=.*$/, "", text)
      instTime += bytes(text) * 10 / inst
    }
    END { pauses++  # the one after the closing preset
          printf "%.3f %.3f %.1f\n", pcTime + pauses * 0.1 + instTime, pauses * 0.1 + instTime,
                 pauses * 0.1 }
  ' "$1"
}

echo "full records of $record points at $baud baud${options[*]:+, ${options[*]}}"
printf '%-4s %8s %11s %12s %9s %9s %7s %7s %9s\n' run "wall s" "line lim s" "no-wait lim s" \
  "pauses s" "over %" "cpu s" "cpu %" "peak KiB"
for i in $(seq "$runs"); do
  sim_start --realtime --once --log "$dir/sim.log" "${simOptions[@]}"
  start=$(date +%s%N)
  WAVLIFT_COM1="$dir/tty" /usr/bin/time -f '%U %S %M' -o "$dir/time" \
    build/wavlift --baud "$baud" "${options[@]}" 1 ch1 'V(in)' >"$dir/out.usr"
  end=$(date +%s%N)
  sim_wait
  read -r user sys peak <"$dir/time"
  read -r lineLimit ptyLimit pauses < <(limits "$dir/sim.log")
  awk -v i="$i" -v wall="$(( (end - start) / 1000 ))" -v u="$user" -v s="$sys" -v m="$peak" \
      -v l="$lineLimit" -v p="$ptyLimit" -v z="$pauses" 'BEGIN {
    w = wall / 1e6; c = u + s
    printf "%-4s %8.3f %11.3f %12.3f %9.1f %9.2f %7.2f %7.2f %9d\n", i, w, l, p, z, 100 * (w - l) / l, c, 100 * c / w, m
  }'
done
echo "over %: wall time beyond the line limit. Goals: under 1 %; CPU under 0.5 % of wall."
