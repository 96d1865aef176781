#!/usr/bin/env bash
# Builds the .deb, installs it into a scratch root with dpkg, checks the
# files and that the unit's command starts a server able to listen on port
# 316 as an unprivileged user, then removes the package again.
set -euo pipefail
build=$1
work=$2
rm -rf "$work"
mkdir -p "$work/out" "$work/root/var/lib/dpkg/info" "$work/root/var/lib/dpkg/updates"
touch "$work/root/var/lib/dpkg/status"
(cd "$build" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >/dev/null)
deb=$(ls "$work"/out/palaverix_*.deb)
dpkg_root=(dpkg --root="$work/root" --force-not-root --force-script-chrootless --force-depends)
"${dpkg_root[@]}" -i "$deb" >/dev/null

fail=0
for f in usr/bin/PalvoSv usr/lib/palaverix/palvosv_tray.so usr/lib/systemd/system/palaverix-server.service \
         usr/share/applications/PalvoSv.desktop usr/share/icons/hicolor/scalable/apps/palvosv.svg; do
    [ -e "$work/root/$f" ] || { echo "missing after install: $f"; fail=1; }
done
unit="$work/root/usr/lib/systemd/system/palaverix-server.service"
grep -qx "ExecStart=/usr/bin/PalvoSv --headless" "$unit" || { echo "unit does not start /usr/bin/PalvoSv"; fail=1; }
if command -v systemd-analyze >/dev/null; then
    # Verify against the installed copy of the program.
    sed "s|/usr/bin/PalvoSv|$work/root/usr/bin/PalvoSv|" "$unit" >"$work/palaverix-server.service"
    systemd-analyze verify "$work/palaverix-server.service" || fail=1
fi

# What the unit grants: an unprivileged user with only CAP_NET_BIND_SERVICE
# can serve on port 316. Needs root to set up, and port 316 free.
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null && ! ss -ltn 2>/dev/null | grep -q ':316 '; then
    log="$work/server.log"
    setpriv --reuid=nobody --regid=nogroup --clear-groups \
        --inh-caps=+net_bind_service --ambient-caps=+net_bind_service \
        "$work/root/usr/bin/PalvoSv" --headless 2>"$log" &
    pid=$!
    for _ in $(seq 50); do grep -q listening "$log" && break; sleep 0.1; done
    grep -q "listening on port 316" "$log" || { echo "unprivileged server did not listen on 316:"; cat "$log"; fail=1; }
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
fi

"${dpkg_root[@]}" -r palaverix >/dev/null
left=0
[ -d "$work/root/usr" ] && left=$(find "$work/root/usr" -type f | wc -l)
[ "$left" -eq 0 ] || { echo "files left after removal: $left"; fail=1; }
[ $fail -eq 0 ] && echo "deb: installs, serves and removes cleanly"
exit $fail
