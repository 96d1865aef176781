#!/usr/bin/env bash
# A user whose network path dies silently (no FIN, no RST) while the others
# chat: the server must not grow without bound, must drop that user once its
# queue passes the limit, and must deliver every text to everybody else.
#
# The dead user lives in a network namespace made for this run, joined to
# the host by a veth pair; bringing the host end down kills the path without
# a word. Needs root (for the namespace); skipped otherwise.
#   dead_peer.sh <PalvoSv> <palaverix_loadgen>
set -euo pipefail
server_bin=$1
loadgen=$2
skip=77
[ "$(id -u)" -eq 0 ] || { echo "dead_peer: needs root for a network namespace; skipped"; exit $skip; }
command -v ip >/dev/null || { echo "dead_peer: ip (iproute2) missing; skipped"; exit $skip; }

id=$$
ns=pvxdead$id
host_if=pvxh$((id % 100000))
ns_if=pvxn$((id % 100000))
# A private /30 of its own, unlikely to meet any real network.
net=10.$(( (id / 256) % 200 + 20 )).$((id % 256))
host_ip=$net.1
ns_ip=$net.2
work=$(mktemp -d)

cleanup() {
    [ -n "${dead_pid:-}" ] && kill "$dead_pid" 2>/dev/null || true
    [ -n "${server_pid:-}" ] && kill "$server_pid" 2>/dev/null || true
    ip link del "$host_if" 2>/dev/null || true
    ip netns del "$ns" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$ns" || { echo "dead_peer: cannot create a network namespace here; skipped"; exit $skip; }
ip link add "$host_if" type veth peer name "$ns_if"
ip link set "$ns_if" netns "$ns"
ip addr add "$host_ip/30" dev "$host_if"
ip link set "$host_if" up
ip netns exec "$ns" ip addr add "$ns_ip/30" dev "$ns_if"
ip netns exec "$ns" ip link set "$ns_if" up
ip netns exec "$ns" ip link set lo up

# The server takes a port the system picks and says which.
"$server_bin" --headless --port 0 2>"$work/server.log" &
server_pid=$!
port=""
for _ in $(seq 100); do
    port=$(sed -n 's/.*listening on port \([0-9]*\) .*/\1/p' "$work/server.log" | head -1)
    [ -n "$port" ] && break
    sleep 0.1
done
[ -n "$port" ] || { echo "dead_peer: the server did not listen"; cat "$work/server.log"; exit 1; }

# The user that will go silent: connects from the namespace, never reads.
ip netns exec "$ns" bash -c "exec 3<>/dev/tcp/$host_ip/$port; sleep 600" &
dead_pid=$!
for _ in $(seq 100); do
    ss -tn state established "( sport = :$port )" | grep -q "$ns_ip" && break
    sleep 0.1
done
ss -tn state established "( sport = :$port )" | grep -q "$ns_ip" || { echo "dead_peer: the namespace user never joined"; exit 1; }
ip link set "$host_if" down

# Everybody else chats at a steady rate with texts large enough that the
# dead user's queue passes the limit within the run.
status=0
"$loadgen" --host 127.0.0.1 --port "$port" --clients 200 --senders 8 --mode rate --rate 20 \
    --size 2048 --duration 15 --server-pid "$server_pid" | tee "$work/load.txt" || status=$?

# The kernel may keep an orphaned socket retrying; what counts is that the
# server no longer holds the connection.
if ss -tnp state established "( sport = :$port )" | grep "$ns_ip" | grep -q "pid=$server_pid,"; then
    echo "dead_peer: FAIL the silent user is still connected"
    status=1
else
    echo "dead_peer: the silent user was dropped"
fi
[ $status -eq 0 ] && echo "dead_peer: PASS" || echo "dead_peer: FAIL"
exit $status
