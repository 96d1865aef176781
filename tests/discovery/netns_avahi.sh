#!/bin/sh
# Two network namespaces joined by a veth pair, each with a D-Bus system bus
# and an Avahi daemon of its own, so that a real DNS-SD announcement in one is
# found by a real browser in the other. Nothing leaves the two namespaces:
# the daemons use only the veth link, and neither namespace has a route
# beyond 10.231.7.0/24.
#
#   netns_avahi.sh SERVER_COMMAND... -- CLIENT_COMMAND...
#
# Runs SERVER_COMMAND in namespace "a" (10.231.7.1) in the background and
# CLIENT_COMMAND in namespace "b" (10.231.7.2); the script's exit code is the
# client's. Both see DBUS_SYSTEM_BUS_ADDRESS of their namespace's bus, and
# PALAVERIX_NETNS_WORK names a folder for files. Exit code 77 (skip) with the
# reason where the namespaces or daemons cannot be made.
set -u

skip() {
    echo "SKIP: $*"
    exit 77
}

for tool in ip unshare avahi-daemon dbus-daemon mount hostname; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done
[ "$(id -u)" = 0 ] || skip "network namespaces need root"

tag="pvx$$"
nsa="$tag-a"
nsb="$tag-b"
work=$(mktemp -d "${TMPDIR:-/tmp}/palaverix-netns.XXXXXX")
server_pid=""

cleanup() {
    for ns in a b; do
        for pidfile in "$work/$ns/payload.pid" "$work/$ns/avahi.pid" "$work/$ns/bus.pid"; do
            [ -s "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null
        done
    done
    wait
    ip netns del "$nsa" 2>/dev/null
    ip netns del "$nsb" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

ip netns add "$nsa" 2>"$work/err" || skip "cannot create network namespaces: $(cat "$work/err")"
ip netns add "$nsb" || exit 1
ip link add "$tag"a netns "$nsa" type veth peer name "$tag"b netns "$nsb" 2>"$work/err" ||
    skip "cannot create a veth pair: $(cat "$work/err")"
for ns in a b; do
    netns="$tag-$ns"
    dev="$tag$ns"
    ip -n "$netns" link set lo up
    ip -n "$netns" link set "$dev" up multicast on
    if [ $ns = a ]; then addr=10.231.7.1; else addr=10.231.7.2; fi
    ip -n "$netns" addr add "$addr/24" dev "$dev"

    mkdir -p "$work/$ns"
    cat >"$work/$ns/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$work/$ns/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_type="method_return"/>
    <allow send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="signal"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
  </policy>
</busconfig>
CONF
    cat >"$work/$ns/avahi.conf" <<CONF
[server]
host-name=palaverix-$ns
use-ipv4=yes
use-ipv6=no
allow-interfaces=$dev
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-workstation=no
publish-hinfo=no
publish-domain=no
[reflector]
enable-reflector=no
CONF
done

# Runs "$@" in namespace $1 with a private /run/avahi-daemon, after starting
# the namespace's bus and Avahi daemon and waiting until the daemon is on the
# bus.
in_ns() {
    ns=$1
    shift
    ip netns exec "$tag-$ns" unshare -m --propagation private sh -c '
        ns=$1; work=$2; shift 2
        # The daemon keeps its pid file and socket there; without the folder
        # (a daemon that never ran here) a fresh /run of our own takes it.
        if [ -d /run/avahi-daemon ]; then
            mount -t tmpfs tmpfs /run/avahi-daemon || exit 70
        else
            mount -t tmpfs tmpfs /run && mkdir /run/avahi-daemon || exit 70
        fi
        dbus-daemon --config-file="$work/$ns/bus.conf" --fork --print-pid >"$work/$ns/bus.pid" ||
            exit 71
        export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/$ns/bus"
        export PALAVERIX_NETNS_WORK="$work/$ns"
        avahi-daemon --no-drop-root --no-chroot --no-rlimits -f "$work/$ns/avahi.conf" \
            >"$work/$ns/avahi.log" 2>&1 &
        echo $! >"$work/$ns/avahi.pid"
        i=0
        until grep -q "Server startup complete" "$work/$ns/avahi.log"; do
            i=$((i + 1))
            [ $i -gt 300 ] && { cat "$work/$ns/avahi.log"; exit 72; }
            kill -0 "$(cat "$work/$ns/avahi.pid")" 2>/dev/null || { cat "$work/$ns/avahi.log"; exit 72; }
            sleep 0.1
        done
        echo $$ >"$work/$ns/payload.pid"
        exec "$@"
    ' in_ns "$ns" "$work" "$@"
}

# Split the command line at "--".
server_args=""
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    server_args="$server_args $(printf "'%s'" "$(printf %s "$1" | sed "s/'/'\\\\''/g")")"
    shift
done
[ $# -gt 0 ] && shift

eval "in_ns a $server_args" &
server_pid=$!
in_ns b "$@"
rc=$?
case $rc in
70 | 71 | 72) skip "the namespace's bus or Avahi daemon did not start (code $rc)" ;;
esac
exit $rc
