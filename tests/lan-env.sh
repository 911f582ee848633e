#!/usr/bin/env bash
# Runs a command in a network and mount namespace of its own: only the
# loopback interface, up, with 127.0.0.1 its one address; a tmpfs on /run;
# and a portmapper of its own (Debian's rpcbind) on 127.0.0.1:111, started
# and answering before the command starts and stopped when it ends. VXI-11
# servers and clients meet there without touching this machine's network
# or its portmapper. The exit status is the command's.
#
#   tests/lan-env.sh COMMAND [ARG...]
#
# It needs root, unshare and ip, and rpcbind with rpcinfo
# (apt-get install rpcbind iproute2 util-linux); without them it says what
# is missing and exits 77, which ctest counts as a skip.
set -u

skip() {
  echo "lan-env: $*: skipped" >&2
  exit 77
}

rpcbind=/usr/sbin/rpcbind
rpcinfo=/usr/sbin/rpcinfo

if [ "${LAN_ENV_INSIDE:-}" != 1 ]; then
  if [ $# -eq 0 ]; then
    echo "usage: $0 COMMAND [ARG...]" >&2
    exit 2
  fi
  [ "$(id -u)" -eq 0 ] || skip "not root (a namespace of its own and port 111 need root)"
  command -v unshare >/dev/null || skip "unshare is missing (apt-get install util-linux)"
  command -v ip >/dev/null || skip "ip is missing (apt-get install iproute2)"
  [ -x "$rpcbind" ] && [ -x "$rpcinfo" ] || skip "rpcbind is missing (apt-get install rpcbind)"
  # A container may deny namespaces even to root.
  unshare -n -m -p -f true 2>/dev/null || skip "this machine gives no network namespace"
  # A process namespace too, this script its first process: whatever ends
  # it, even SIGKILL to unshare, the kernel ends rpcbind and everything
  # else started inside along with it.
  LAN_ENV_INSIDE=1 exec unshare --net --mount --pid --fork --kill-child --mount-proc \
    --propagation private "$0" "$@"
fi

# As the namespace's first process the script ignores signals it has no
# trap for; these end it, and the trap below ends rpcbind.
trap 'exit 143' TERM
trap 'exit 130' INT

# Inside. rpcbind keeps its socket and state under /run; a tmpfs of the
# namespace's own keeps them from the machine's.
mount -t tmpfs -o mode=0755 tmpfs /run || exit 1
mkdir -p /run/rpcbind
ip link set lo up || exit 1

"$rpcbind" -f -w &
rpcbind_pid=$!
stop_rpcbind() {
  kill "$rpcbind_pid" 2>/dev/null
  wait "$rpcbind_pid" 2>/dev/null
}
trap stop_rpcbind EXIT

# Ready once it answers on 127.0.0.1:111, where the clients ask it; ten
# seconds at most.
tries=0
until "$rpcinfo" -p 127.0.0.1 >/dev/null 2>&1; do
  if ! kill -0 "$rpcbind_pid" 2>/dev/null; then
    echo "lan-env: rpcbind ended at its start" >&2
    exit 1
  fi
  tries=$((tries + 1))
  if [ "$tries" -ge 200 ]; then
    echo "lan-env: rpcbind does not answer on 127.0.0.1:111" >&2
    exit 1
  fi
  sleep 0.05
done

"$@"
