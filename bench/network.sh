#!/usr/bin/env bash
# Full-record runs of wavlift against scopesim --realtime, straight to its
# terminal and through ser2net (RFC 2217) in front of the same terminal,
# taken in turns in one loop so that both meet the same machine: the wall
# time of each, their ratio and their difference, with the fixed pauses and
# with --sync.
#   bench/network.sh [runs] [baud] [option...]
# (default 5 runs of each at 19200 baud; needs ser2net 4, Debian package
# "ser2net"). Options go to wavlift in both modes (--width 2, ...). Only the
# loopback address is used.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
baud=${2:-19200}
shift $(( $# > 2 ? 2 : $# ))
options=("$@")
ser2net=$(command -v ser2net || echo /usr/sbin/ser2net)
[ -x "$ser2net" ] || { echo "bench: ser2net is missing (apt-get install ser2net)" >&2; exit 1; }

source scripts/simulator.sh
sim_build
dir=$SIM_DIR
SER2NET_PID=
# A server or simulator killed here ends with a failing status, which must
# not end the cleanup before the rest is done.
cleanup() {
  set +e
  [ -n "$SER2NET_PID" ] && kill "$SER2NET_PID" 2>/dev/null && wait "$SER2NET_PID" 2>/dev/null
  sim_cleanup
}
trap cleanup EXIT

# One simulator for every run: it keeps its state from one run to the next,
# as a switched-on instrument does, and each run presets it.
sim_start --realtime
tty=$(readlink -f "$dir/tty")

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
# ser2net on a loopback port nothing else holds; it opens the terminal only
# while a client is connected, so the direct runs find it free.
for _ in $(seq 20); do
  port=$(( 20000 + RANDOM % 20000 ))
  listening "$port" && continue
  cat >"$dir/ser2net.yaml" <<EOF
connection: &scope
    accepter: telnet(rfc2217),tcp,127.0.0.1,$port
    connector: serialdev,$tty,9600n81,local
EOF
  "$ser2net" -n -c "$dir/ser2net.yaml" -P "$dir/ser2net.pid" >"$dir/ser2net.out" 2>&1 &
  SER2NET_PID=$!
  for _ in $(seq 50); do listening "$port" && break; sleep 0.1; done
  listening "$port" && break
  kill "$SER2NET_PID" 2>/dev/null && wait "$SER2NET_PID" 2>/dev/null || true
  SER2NET_PID=
done
[ -n "$SER2NET_PID" ] || { echo "bench: ser2net did not listen" >&2; exit 1; }
# Let it take the probe's end before the first run comes.
sleep 0.2

# Runs wavlift on the port given, checks its output against the first
# direct run's, and prints its wall time in seconds.
timed() {
  local start end
  start=$(date +%s%N)
  WAVLIFT_COM1="$dir/tty" build/wavlift --baud "$baud" "${options[@]}" "$@" ch1 'V(in)' \
    >"$dir/out.usr" 2>"$dir/err" || { echo "bench: run failed: $(cat "$dir/err")" >&2; exit 1; }
  end=$(date +%s%N)
  [ -s "$dir/err" ] && { echo "bench: the run said: $(cat "$dir/err")" >&2; exit 1; }
  if [ -f "$dir/first.usr" ]; then
    cmp -s "$dir/out.usr" "$dir/first.usr" || { echo "bench: the runs' files differ" >&2; exit 1; }
  else
    cp "$dir/out.usr" "$dir/first.usr"
  fi
  awk -v ns="$(( end - start ))" 'BEGIN { printf "%.3f\n", ns / 1e9 }'
}

echo "full records at $baud baud${options[*]:+, ${options[*]}}, direct and through ser2net" \
  "($("$ser2net" -v 2>&1 | head -1))"
printf '%-4s %-8s %9s %10s %7s %9s\n' run mode "direct s" "ser2net s" ratio "diff ms"
: >"$dir/times"
for i in $(seq "$runs"); do
  for mode in pauses --sync; do
    sync=()
    [ "$mode" = --sync ] && sync=(--sync)
    # Which goes first alternates, so that neither always meets the
    # simulator fresh from the other.
    if (( i % 2 )); then
      direct=$(timed "${sync[@]}" 1)
      network=$(timed "${sync[@]}" "rfc2217://127.0.0.1:$port")
    else
      network=$(timed "${sync[@]}" "rfc2217://127.0.0.1:$port")
      direct=$(timed "${sync[@]}" 1)
    fi
    echo "$mode $direct $network" >>"$dir/times"
    awk -v i="$i" -v m="$mode" -v d="$direct" -v n="$network" 'BEGIN {
      printf "%-4s %-8s %9.3f %10.3f %7.4f %9.1f\n", i, m, d, n, n / d, 1000 * (n - d)
    }'
  done
done
awk '
  { d[$1] += $2; n[$1] += $3; c[$1]++; r = $3 / $2
    if (!($1 in lo) || r < lo[$1]) lo[$1] = r
    if (!($1 in hi) || r > hi[$1]) hi[$1] = r }
  END {
    printf "%-8s %9s %10s %7s %15s %9s\n", "mode", "direct s", "ser2net s", "ratio",
           "ratio min-max", "diff ms"
    for (m in c)
      printf "%-8s %9.3f %10.3f %7.4f %7.4f-%-7.4f %9.1f\n", m, d[m] / c[m], n[m] / c[m],
             n[m] / d[m], lo[m], hi[m], 1000 * (n[m] - d[m]) / c[m]
  }' "$dir/times"
echo "means of $runs runs each. Goal: ser2net within 2 % of the direct run (ratio under 1.02)."
