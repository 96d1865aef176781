#!/bin/sh
# PalvoSv started on a desktop whose notification area comes up later (a
# panel that starts after the session's programs) puts its icon there once
# the area appears. Runs under run_on_virtual_display.sh; exit 77 = skipped.
set -u
server=$1
for tool in trayer xwininfo; do
    command -v "$tool" >/dev/null 2>&1 || { echo "skipped: needs $tool"; exit 77; }
done
[ "${QT_QPA_PLATFORM:-}" = xcb ] && [ -n "${DISPLAY:-}" ] || { echo "skipped: needs an X display"; exit 77; }

work=$(mktemp -d)
server_pid=""
tray_pid=""
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
    [ -n "$tray_pid" ] && kill "$tray_pid" 2>/dev/null
    wait
    rm -rf "$work"
}
trap cleanup EXIT

# Waits up to 30 s for the command in "$@" to succeed.
wait_for() {
    i=0
    while ! "$@"; do
        i=$((i + 1))
        [ $i -ge 300 ] && return 1
        sleep 0.1
    done
}
said() { grep -q "$1" "$work/err"; }
# A window of the server inside the tray host's panel: a deeper-indented line
# below the panel's line of the window tree.
icon_in_panel() {
    xwininfo -root -tree | awk '
        /"panel": \("panel" "trayer"\)/ { depth = match($0, /[^ ]/); next }
        depth && match($0, /[^ ]/) <= depth { depth = 0 }
        depth && /\("PalvoSv" "PalvoSv"\)/ { found = 1 }
        END { exit !found }'
}

"$server" --port 0 2>"$work/err" &
server_pid=$!
wait_for said "running without tray icon until one appears" || { cat "$work/err"; exit 1; }
if icon_in_panel; then
    echo "an icon is in a panel before any tray host runs"
    exit 1
fi

trayer --edge top --align right --widthtype request --height 32 >/dev/null 2>&1 &
tray_pid=$!
wait_for said "notification area found; tray icon shown" || { cat "$work/err"; exit 1; }
wait_for icon_in_panel || { echo "no server icon in the tray host's panel"; xwininfo -root -tree; exit 1; }
kill -0 "$server_pid" || { echo "the server ended"; cat "$work/err"; exit 1; }
echo "icon adopted by the tray host that started later"
