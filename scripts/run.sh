#!/usr/bin/env bash
# The main job: installs what is missing, builds, starts the chat server on
# this machine and a German client connected to it over loopback. Closing the
# client (its tray menu or window) stops the server too. Without a display it
# runs the server alone in the foreground and says how to connect a client.
#
#   PALAVERIX_PORT=N   port to use (default: 316 when allowed, else 3160)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-deps.sh
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build/release" -j "$(nproc)" --target PalvoSv PalvoGer

server="$root/build/release/server/PalvoSv"
client="$root/build/release/client/PalvoGer"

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

# Without a display there is nobody to see a client: serve in the
# foreground and say how to join from a desktop session.
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: running only the server, in the foreground (Ctrl+C stops it)."
    echo "To chat, start a client in a desktop session on this machine:"
    echo "    $client --port $port"
    echo "It reads $settings;"
    if grep -qi '^ServerAddress=127\.0\.0\.1' "$settings"; then
        echo "its ServerAddress=127.0.0.1 points it at this server."
    else
        echo "set ServerAddress=127.0.0.1 there to point it at this server."
    fi
    exec "$server" --headless --port "$port"
fi

"$server" --headless --port "$port" &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true' EXIT
"$client" --port "$port"
