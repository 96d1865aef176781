#!/usr/bin/env bash
# The main job: installs what is missing, builds, starts the chat server on
# this machine, the browser gateway beside it (and prints the address to
# open in a browser) and a German client connected to the server over
# loopback. Closing the client (its tray menu or window) stops the server
# and the gateway too. Without a display it runs server and gateway in the
# foreground and says how to connect a client.
#
#   PALAVERIX_PORT=N      port to use (default: 316 when allowed, else 3160)
#   PALAVERIX_WEB_PORT=N  port of the browser page (default 8316)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-deps.sh
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build/release" -j "$(nproc)" --target PalvoSv PalvoGer PalvoWeb

server="$root/build/release/server/PalvoSv"
client="$root/build/release/client/PalvoGer"
web="$root/build/release/web/PalvoWeb"

# Ports below 1024 need root or the capability (see README).
port=${PALAVERIX_PORT:-}
if [ -z "$port" ]; then
    if [ "$(id -u)" -eq 0 ] || getcap "$server" 2>/dev/null | grep -q cap_net_bind_service; then
        port=316
    else
        port=3160
        echo "Not allowed to listen on port 316 here; using port $port (see README)."
    fi
fi

# The demo client talks to the local server; its settings file lives beside
# it and is written only when there is none yet.
settings="$root/build/release/client/PalvoGer.ini"
if [ ! -f "$settings" ]; then
    printf 'AlwaysOnFront=0\r\nPopupAny=0\r\nServerAddress=127.0.0.1\r\nUserName=%s\r\nSoundMsg=\r\nSoundText=\r\nSoundPrivate=\r\n' \
        "${USER:-Demo}" >"$settings"
fi

# The gateway says where it serves on its standard error; that line is
# shown again at the end, where it is not lost among the others.
web_said=$(mktemp)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; wait 2>/dev/null || true; rm -f "$web_said"' EXIT
"$server" --headless --port "$port" &
pids+=($!)

"$web" --port "${PALAVERIX_WEB_PORT:-8316}" --server "127.0.0.1:$port" 2> >(tee "$web_said" >&2) &
pids+=($!)
for _ in $(seq 100); do
    grep -q 'serving \|cannot listen' "$web_said" && break
    sleep 0.1
done
url=$(sed -n 's/^PalvoWeb: serving \([^ ]*\).*/\1/p' "$web_said" | head -n 1)
if [ -n "$url" ]; then
    echo "Chat in a browser: open $url on this machine or on any device of the same network."
else
    echo "The browser page is not served yet (see PalvoWeb's message above; PALAVERIX_WEB_PORT=N picks another port)."
fi

# Without a display there is nobody to see a client: serve in the
# foreground and say how to join from a desktop session.
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: running the server and the browser page in the foreground (Ctrl+C stops them)."
    echo "To chat from a desktop, start a client in a desktop session on this machine:"
    echo "    $client --port $port"
    echo "It reads $settings;"
    if grep -qi '^ServerAddress=127\.0\.0\.1' "$settings"; then
        echo "its ServerAddress=127.0.0.1 points it at this server."
    else
        echo "set ServerAddress=127.0.0.1 there to point it at this server."
    fi
    wait "${pids[0]}"
    exit
fi

"$client" --port "$port"
