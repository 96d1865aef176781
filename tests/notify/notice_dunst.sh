#!/bin/sh
# Runs the notification test program on a virtual display with a session bus
# and a dunst of its own; exit 77 (skip) with the reason where one of them
# cannot be had.
#
#   notice_dunst.sh PALVOSV TEST_PROGRAM [ARGS...]
set -u
skip() {
    echo "SKIP: $*"
    exit 77
}
for tool in xvfb-run xauth dbus-daemon dunst dunstctl; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done
PALVOSV=$1
shift
export PALVOSV

exec xvfb-run -a -n $((100 + $$ % 400)) -s "-screen 0 1024x768x24" sh -c '
    work=$(mktemp -d "${TMPDIR:-/tmp}/palaverix-dunst.XXXXXX")
    bus_pid=""
    dunst_pid=""
    cleanup() {
        [ -n "$dunst_pid" ] && kill "$dunst_pid" 2>/dev/null && wait "$dunst_pid" 2>/dev/null
        [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null
        rm -rf "$work"
    }
    trap cleanup EXIT
    dbus-daemon --session --fork --print-address=3 --print-pid=4 3>"$work/address" 4>"$work/pid" ||
        { echo "SKIP: no session bus could be started"; exit 77; }
    bus_pid=$(cat "$work/pid")
    DBUS_SESSION_BUS_ADDRESS=$(cat "$work/address")
    export DBUS_SESSION_BUS_ADDRESS
    # Notifications stay until closed, so the test reads them when it wants.
    cat >"$work/dunstrc" <<CONF
[global]
    markup = full
    history_length = 50
    show_indicators = no
[urgency_low]
    timeout = 0
[urgency_normal]
    timeout = 0
[urgency_critical]
    timeout = 0
CONF
    dunst -config "$work/dunstrc" >"$work/dunst.log" 2>&1 &
    dunst_pid=$!
    i=0
    until dunstctl is-paused >/dev/null 2>&1; do
        i=$((i + 1))
        [ $i -gt 300 ] && { cat "$work/dunst.log"; echo "SKIP: dunst did not start"; exit 77; }
        sleep 0.1
    done
    QT_QPA_PLATFORM=xcb
    export QT_QPA_PLATFORM
    "$@"
' notice "$@"
