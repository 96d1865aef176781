#!/usr/bin/env bash
# Measures the browser gateway on loopback: builds PalvoSv, PalvoWeb and
# the WebSocket load generator in Release (build-bench), starts the server
# and the gateway on ports they choose, runs 256 pages at chat rate and at
# saturation, and prints the figures.
#
# Usage: bench/run_web_bench.sh [--duration S] [--pages N]
# Environment: BUILD_DIR (default <repo>/build-bench).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
duration=10
pages=256
while [ $# -gt 0 ]; do
    case $1 in
    --duration) duration=$2; shift 2 ;;
    --pages) pages=$2; shift 2 ;;
    -h | --help) sed -n '2,8p' "$0"; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
done

if [ -f "$build/CMakeCache.txt" ] &&
    ! grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$build/CMakeCache.txt"; then
    echo "$build is not a Release build; remove it or set BUILD_DIR" >&2
    exit 2
fi
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j 2 --target PalvoSv PalvoWeb palaverix_webload >/dev/null

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Waits for a line matching a pattern in a file and prints its first group.
said() {
    for _ in $(seq 200); do
        if line=$(grep -m1 -oE "$2" "$1" 2>/dev/null); then
            echo "$line" | sed -E "s/$2/\\1/"
            return 0
        fi
        sleep 0.05
    done
    echo "no '$2' in $1" >&2
    cat "$1" >&2
    return 1
}

run() {
    local mode=$1
    shift
    # Each run has its own files: reading the last run's port would race
    # the new program's start.
    local said_server="$work/server-$mode.txt" said_web="$work/web-$mode.txt"
    "$build/server/PalvoSv" --headless --no-announce --listen 127.0.0.1 --port 0 2>"$said_server" &
    local server_pid=$!
    pids+=("$server_pid")
    local port
    port=$(said "$said_server" 'listening on port ([0-9]+)')
    # All pages come from one address here: the caps on connections and
    # sessions per address are raised for them.
    "$build/web/PalvoWeb" --port 0 --listen 127.0.0.1 --server "127.0.0.1:$port" \
        --connections-per-address $((pages + 16)) --sessions-per-address $((pages + 16)) 2>"$said_web" &
    local web_pid=$!
    pids+=("$web_pid")
    local url
    url=$(said "$said_web" 'serving ([^ ]+)')
    echo "== $mode (load average $(cut -d' ' -f1-3 /proc/loadavg))"
    local rc=0
    timeout $((duration + 90)) "$build/bench/palaverix_webload" --url "$url" --pages "$pages" \
        --mode "$mode" --duration "$duration" --web-pid "$web_pid" --server-pid "$server_pid" "$@" ||
        rc=$?
    if [ "$rc" -ne 0 ]; then
        echo "(load generator exit status $rc)"
        status=1
    fi
    kill "$web_pid" "$server_pid"
    wait "$web_pid" "$server_pid" 2>/dev/null || true
}

status=0
run rate --rate 10
run saturate --senders 8 --window 32
exit $status
