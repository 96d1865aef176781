#!/usr/bin/env bash
# Measures the chat server on loopback: builds PalvoSv and the load generator
# in Release (build-bench), starts PalvoSv --headless on a port the system
# picks, runs 256 idle clients (memory) and saturation (with --flood-limit 0),
# then chat rate on a server with the default flood limit, stops the server
# and prints the figures next to the targets.
#
# Usage: bench/run_server_bench.sh [--duration S] [--no-micro]
# Environment: BUILD_DIR (default <repo>/build-bench).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
duration=10
micro=1
while [ $# -gt 0 ]; do
    case $1 in
    --duration) duration=$2; shift 2 ;;
    --no-micro) micro=0; shift ;;
    -h | --help) sed -n '2,9p' "$0"; exit 0 ;;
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
cmake --build "$build" -j 2 --target PalvoSv palaverix_loadgen bench_frame_reader >/dev/null

server="$build/server/PalvoSv"
loadgen="$build/bench/palaverix_loadgen"
work=$(mktemp -d)
server_pid=""

cleanup() {
    if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
        kill -TERM "$server_pid" 2>/dev/null || true
        for _ in $(seq 50); do
            kill -0 "$server_pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# start_server [OPTION...]: starts PalvoSv with the options on a port the
# system picks; it says which on its first line ("listening on port N (...").
start_server() {
    "$server" --headless --listen 127.0.0.1 --port 0 "$@" 2>"$work/server.log" &
    server_pid=$!
    port=""
    for _ in $(seq 100); do
        port=$(sed -n 's/.*listening on port \([0-9]*\) .*/\1/p' "$work/server.log" | head -1)
        [ -n "$port" ] && break
        kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.log" >&2; exit 2; }
        sleep 0.1
    done
    [ -n "$port" ] || { echo "PalvoSv did not listen" >&2; cat "$work/server.log" >&2; exit 2; }
}
stop_server() {
    kill -TERM "$server_pid"
    wait "$server_pid" || true
    server_pid=""
}

status=0
run() {
    local name=$1
    shift
    echo "== $name"
    # Bounded: sending time plus drain, settle and connecting, with room.
    if ! timeout $((duration + 90)) "$loadgen" --port "$port" --server-pid "$server_pid" "$@" \
        | tee "$work/$name.txt"; then
        status=1
    fi
    echo
    # The server announces the departures of this run's clients on its next
    # passes; the next run must not find it still full.
    sleep 1
}

# Saturation measures the server's own speed: each of its senders sends
# faster than flood control lets a person, so it is off there. Chat at a
# person's rate runs with the default, as a server is installed.
start_server --flood-limit 0
run idle --idle
run saturation --mode saturate --clients 256 --senders 8 --size 64 --duration "$duration"
stop_server
start_server
run chat-rate --mode rate --clients 256 --senders 8 --size 64 --rate 20 --duration "$duration"
stop_server

if [ "$micro" = 1 ]; then
    echo "== frame reader"
    "$build/bench/bench_frame_reader" --benchmark_min_time=0.3 2>&1 | grep -v '^\*\*\*WARNING'
    echo
fi

# figure FILE LABEL: the value after LABEL in a load generator summary.
figure() {
    sed -n "s/^$2 *//p" "$work/$1.txt" | head -1
}
first_number() {
    sed 's/^\([0-9.]*\).*/\1/' <<<"$1"
}
verdict() {
    if awk -v a="$1" -v b="$3" "BEGIN { exit !(a $2 b) }"; then echo met; else echo MISSED; fi
}

echo "== summary (2 cores shared with whatever else runs on this machine)"
idle_rss=$(figure idle 'server rss idle:')
idle_kib=$(sed 's/.*(\([0-9]*\) KiB).*/\1/' <<<"$idle_rss")
rate=$(figure saturation 'deliveries per second:')
cpu=$(first_number "$(figure saturation 'server cpu per million deliveries:')")
p99=$(first_number "$(figure chat-rate 'latency p99:')")
printf '%-44s %s  [< 20 MB: %s]\n' "server rss, 256 idle users:" "$idle_rss" \
    "$(verdict "$((idle_kib * 1024))" '<' 20000000)"
printf '%-44s %s  [>= 5000000: %s]\n' "saturation deliveries per second:" "$rate" \
    "$(verdict "$rate" '>=' 5000000)"
printf '%-44s %s s  [<= 0.15 s: %s]\n' "saturation server cpu per million deliveries:" "$cpu" \
    "$(verdict "$cpu" '<=' 0.15)"
printf '%-44s %s\n' "server anonymous rss, 256 idle users:" "$(figure idle 'server anonymous rss idle:')"
printf '%-44s %s\n' "server rss before any client:" "$(figure idle 'server rss before connect:')"
printf '%-44s %s\n' "saturation lost messages:" "$(figure saturation 'lost messages (deliveries):')"
printf '%-44s %s\n' "saturation generator saturated a core:" \
    "$(figure saturation 'generator saturated a core:')"
printf '%-44s %s\n' "saturation cpu taken by other programs:" \
    "$(figure saturation 'cpu taken by other programs:')"
printf '%-44s %s ms  [<= 5 ms: %s]\n' "chat rate latency p99:" "$p99" "$(verdict "$p99" '<=' 5)"
printf '%-44s %s\n' "chat rate lost messages:" "$(figure chat-rate 'lost messages (deliveries):')"
exit $status
