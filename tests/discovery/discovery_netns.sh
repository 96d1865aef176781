#!/bin/sh
# PalvoSv announces itself in one network namespace; clients with no settings
# file find it in the other (see DiscoveryTest.cpp).
#
#   discovery_netns.sh PALVOSV CLIENT_TEST VIRTUAL_DISPLAY_WRAPPER
set -u
here=$(dirname "$0")
server=$1
client_test=$2
display=$3
port=3161

PALAVERIX_DISCOVERY_ADDRESS=10.231.7.1
PALAVERIX_DISCOVERY_PORT=$port
export PALAVERIX_DISCOVERY_ADDRESS PALAVERIX_DISCOVERY_PORT

exec sh "$here/netns_avahi.sh" \
    sh -c 'exec "$1" --headless --port "$2" 2>"$PALAVERIX_NETNS_WORK/server.log"' server "$server" "$port" \
    -- sh -c '
        # The server must have announced itself before the client looks.
        log="$PALAVERIX_NETNS_WORK/../a/server.log"
        i=0
        until grep -q "announced on the local network" "$log" 2>/dev/null; do
            i=$((i + 1))
            if [ $i -gt 300 ]; then echo "the server did not announce itself:"; cat "$log"; exit 1; fi
            sleep 0.1
        done
        cat "$log"
        exec sh "$1" "$2"
    ' client "$display" "$client_test"
