#!/bin/sh
# The announcement against a real Avahi daemon (see netns_avahi.sh): a name
# already taken on the network makes PalvoSv take the daemon's alternative,
# and a daemon that restarts gets the announcement again. Namespace "b"
# holds the name first and browses; namespace "a" runs the server and
# restarts its daemon.
#
#   announce_netns.sh PALVOSV
set -u
here=$(dirname "$0")
PALVOSV=$1
PALAVERIX_SERVICE_NAME="Palaverix $(hostname)"
# The browser's line for the server: the alternative name ends in " #2"
# (escaped), then the server's address, port and version record.
EXPECT_NAME_END='\0352;_palaverix._tcp;'
EXPECT_WHERE=';10.231.7.1;3162;"version='
export PALVOSV PALAVERIX_SERVICE_NAME EXPECT_NAME_END EXPECT_WHERE
for tool in avahi-publish avahi-browse; do
    command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit 77; }
done

exec sh "$here/netns_avahi.sh" sh -c '
    work=$PALAVERIX_NETNS_WORK
    server=""
    trap "[ -n \"\$server\" ] && kill \$server; exit 0" TERM INT
    wait_for() { i=0; until eval "$1"; do i=$((i + 1)); [ $i -gt 600 ] && return 1; sleep 0.1; done; }
    said() { [ "$(grep -c "announced on the local network as" "$work/server.log" 2>/dev/null)" -ge "$1" ] 2>/dev/null; }

    wait_for "[ -e \"$work/../b/published\" ]" || exit 1
    "$PALVOSV" --headless --port 3162 2>"$work/server.log" &
    server=$!
    wait_for "said 1" && touch "$work/announced1"

    # The daemon goes and comes back (a restart, an upgrade).
    kill "$(cat "$work/avahi.pid")"
    wait_for "! kill -0 $(cat "$work/avahi.pid") 2>/dev/null"
    avahi-daemon --no-drop-root --no-chroot --no-rlimits -f "$work/avahi.conf" \
        >"$work/avahi2.log" 2>&1 &
    echo $! >"$work/avahi.pid"
    wait_for "said 2" && touch "$work/announced2"
    wait
' -- sh -c '
    work=$PALAVERIX_NETNS_WORK
    a="$work/../a"
    wait_for() { i=0; until eval "$1"; do i=$((i + 1)); [ $i -gt 600 ] && return 1; sleep 0.1; done; }
    fail() { echo "FAIL: $*"; echo "-- server:"; cat "$a/server.log"; exit 1; }

    avahi-publish -s "$PALAVERIX_SERVICE_NAME" _palaverix._tcp 9 >"$work/publish.log" 2>&1 &
    publisher=$!
    trap "kill $publisher" EXIT
    wait_for "grep -q Established \"$work/publish.log\"" || fail "avahi-publish: $(cat "$work/publish.log")"
    touch "$work/published"

    wait_for "[ -e \"$a/announced1\" ]" || fail "not announced"
    grep -q "as \"$PALAVERIX_SERVICE_NAME #2\"" "$a/server.log" ||
        fail "the name taken here was not replaced by the alternative"
    wait_for "[ -e \"$a/announced2\" ]" || fail "not announced again after the daemon restarted"

    # What this side sees: its own service and the server under its
    # alternative name, with the server'"'"'s address and port.
    wait_for "avahi-browse -rtp _palaverix._tcp >\"$work/browse\" 2>&1; grep -q \"^=.*10\\.231\\.7\\.1;3162;\" \"$work/browse\"" ||
        fail "the server is not found after the restart: $(cat "$work/browse")"
    grep "^=" "$work/browse"
    grep "^=" "$work/browse" | grep -F "$EXPECT_NAME_END" | grep -qF "$EXPECT_WHERE" ||
        fail "name, port or version record wrong: $(cat "$work/browse")"
    echo "announced under the alternative name, and again after the daemon restarted"
    cat "$a/server.log"
'
