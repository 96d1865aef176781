#!/usr/bin/env bash
# Checks the Debian packages as dpkg-buildpackage makes them:
#
#   check_deb.sh WORKDIR [DEBDIR]
#
# builds them (packaging/build-debs.sh, from a copy of the tree) unless
# DEBDIR already holds them, then: lintian without errors or warnings, the
# metainfo and desktop entries valid, the unit's exposure at most 1.5, the
# manual pages rendering; installed into a scratch root with dpkg: the files
# in place, the unit enabled, the options file a conffile; the server, as
# the unit confines it (run_like_unit.sh), serving a caller on port 316 and
# shutting down cleanly on SIGTERM; removal and purge leaving nothing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
work=$(realpath -m "$1")
debs=${2:-}
rm -rf "$work"
mkdir -p "$work"
fail=0
bad() {
    echo "FAIL: $*"
    fail=1
}

echo "-- building the packages"
if [ -z "$debs" ]; then
    debs="$work/out"
    "$src/packaging/build-debs.sh" "$debs"
fi
debs=$(realpath "$debs")
changes=$(ls "$debs"/palaverix_*.changes)
ls "$debs"

echo "-- lintian"
if lintian --fail-on error,warning --display-info "$changes" >"$work/lintian.txt" 2>&1; then
    echo "lintian: $(grep -c '^[EW]:' "$work/lintian.txt" || true) errors and warnings, $(grep -c '^I:' "$work/lintian.txt" || true) info tags"
else
    cat "$work/lintian.txt"
    bad "lintian reports errors or warnings"
fi
grep '^I:' "$work/lintian.txt" || true

echo "-- package contents"
mkdir -p "$work/unpacked"
for deb in "$debs"/palaverix-*.deb; do dpkg-deb -x "$deb" "$work/unpacked"; done
u="$work/unpacked"
for f in usr/bin/PalvoSv usr/bin/PalvoGer usr/bin/Palvo usr/bin/PalvoWeb usr/lib/palaverix/palvosv_tray.so \
    lib/systemd/system/palaverix-server.service etc/default/palaverix-server \
    lib/systemd/system/palaverix-web.service etc/default/palaverix-web \
    usr/share/man/man1/PalvoSv.1.gz usr/share/man/man1/PalvoGer.1.gz usr/share/man/man1/Palvo.1.gz \
    usr/share/man/man1/PalvoWeb.1.gz; do
    [ -e "$u/$f" ] || bad "not in any package: $f"
done
for program in usr/bin/PalvoSv usr/bin/PalvoGer usr/bin/Palvo usr/bin/PalvoWeb usr/lib/palaverix/palvosv_tray.so; do
    file -L "$u/$program" | grep -q ', stripped' || bad "not stripped: $program"
done
for metainfo in "$u"/usr/share/metainfo/*.xml; do
    appstreamcli validate --no-net "$metainfo" >"$work/appstream.txt" 2>&1 ||
        { cat "$work/appstream.txt"; bad "invalid metainfo: ${metainfo##*/}"; }
    grep -q '^W:' "$work/appstream.txt" && { cat "$work/appstream.txt"; bad "metainfo warnings: ${metainfo##*/}"; }
done
echo "metainfo: $(ls "$u"/usr/share/metainfo | wc -l) files valid"
for entry in "$u"/usr/share/applications/*.desktop; do
    desktop-file-validate "$entry" || bad "invalid desktop entry: ${entry##*/}"
    id=${entry##*/}
    [ -e "$u/usr/share/metainfo/${id%.desktop}.metainfo.xml" ] ||
        grep -q "<launchable type=\"desktop-id\">$id</launchable>" "$u"/usr/share/metainfo/*.xml ||
        [ "$id" = example.palaverix.PalvoSv.desktop ] || bad "no metainfo names $id"
done
for page in "$u"/usr/share/man/man1/*.1.gz; do
    name=$(basename "$page" .1.gz)
    out=$(MANWIDTH=80 man --warnings -l "$page" 2>"$work/man-warnings.txt")
    [ -s "$work/man-warnings.txt" ] && { cat "$work/man-warnings.txt"; bad "man page warnings: $name"; }
    echo "$out" | grep -q "^NAME" && echo "$out" | grep -q "$name - " || bad "man page does not render: $name"
done

echo "-- the unit"
# A unit starts its program with the options of its defaults file and is
# confined at least as tightly as exposure 1.5.
check_unit() {
    local package=$1 program=$2 options=$3
    local unit="$u/lib/systemd/system/$package.service"
    grep -qx "ExecStart=/usr/bin/$program $options" "$unit" || bad "unit does not start /usr/bin/$program"
    grep -qx "EnvironmentFile=-/etc/default/$package" "$unit" || bad "unit does not read /etc/default/$package"
    systemd-analyze security --offline=yes --threshold=15 "$unit" >"$work/security-$package.txt" 2>&1 ||
        { grep '✗' "$work/security-$package.txt"; bad "$package unit exposure above 1.5"; }
    grep 'Overall exposure level' "$work/security-$package.txt"
}
check_unit palaverix-server PalvoSv '--headless $PALVOSV_OPTIONS'
check_unit palaverix-web PalvoWeb '$PALVOWEB_OPTIONS'

echo "-- install into a scratch root"
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg_root=(dpkg --root="$root" --force-not-root --force-script-chrootless --force-depends)
"${dpkg_root[@]}" -i "$debs"/palaverix-server_*.deb "$debs"/palaverix-server-tray_*.deb \
    "$debs"/palaverix-client_*.deb "$debs"/palaverix-web_*.deb >"$work/dpkg-install.txt" 2>&1 ||
    { cat "$work/dpkg-install.txt"; bad "dpkg -i failed"; }
for package in palaverix-server palaverix-web; do
    [ -L "$root/etc/systemd/system/multi-user.target.wants/$package.service" ] ||
        bad "the $package unit was not enabled on installation"
    dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Conffiles}\n' "$package" |
        grep -q "^ /etc/default/$package " || bad "/etc/default/$package is not a conffile"
done
installed_unit="$root/lib/systemd/system/palaverix-server.service"
sed -e "s|/usr/bin/PalvoSv|$root/usr/bin/PalvoSv|" -e "s|/etc/default/|$root/etc/default/|" \
    "$installed_unit" >"$work/palaverix-server.service"
MANPATH="$root/usr/share/man" systemd-analyze verify "$work/palaverix-server.service" || bad "systemd-analyze verify"

echo "-- the server as the unit runs it"
if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: needs root"
elif ss -ltn | grep -q ':316 '; then
    echo "skipped: port 316 is in use"
else
    # What systemd would pass: the options file's variable, split into
    # words.
    options=$(. "$root/etc/default/palaverix-server" && echo "${PALVOSV_OPTIONS:-}")
    [ -n "$options" ] || bad "the options file sets no options"
    # Confined, the server is nobody, who cannot pass through a private
    # folder on the way to this checkout (mktemp -d makes them 0700): the
    # runner, the unit and the program go to a folder anyone may enter.
    stage=$(mktemp -d)
    chmod 755 "$stage"
    cp "$here/run_like_unit.sh" "$here/unit_seccomp.py" "$work/palaverix-server.service" \
        "$root/usr/bin/PalvoSv" "$stage/"
    pushd "$stage" >/dev/null
    # The filter really binds: no IPv6 socket, no memory both writable and
    # executable.
    for probe in 'import socket; socket.socket(socket.AF_INET6)' \
        'import mmap; mmap.mmap(-1, 4096, prot=mmap.PROT_WRITE | mmap.PROT_EXEC)'; do
        if "$stage/run_like_unit.sh" "$stage/palaverix-server.service" /usr/bin/python3 -c "$probe" 2>/dev/null; then
            bad "the confinement allows: $probe"
        fi
    done
    # ...while the same runner lets the same program do what the server
    # does, so the refusals above are the filter's and nothing else's.
    "$stage/run_like_unit.sh" "$stage/palaverix-server.service" /usr/bin/python3 -c \
        'import socket; socket.socket(socket.AF_INET)' || bad "the confined runner fails for any program"
    echo "confinement refuses an IPv6 socket and writable executable memory"
    log="$work/server.log"
    # shellcheck disable=SC2086 # split like systemd splits $PALVOSV_OPTIONS
    "$stage/run_like_unit.sh" "$stage/palaverix-server.service" "$stage/PalvoSv" --headless $options 2>"$log" &
    runner=$!
    if /usr/bin/python3 - <<'PY'; then
import socket, time
# Wait for the server to listen, then join as a caller: the server names
# the caller and sends its version.
for _ in range(600):
    try:
        s = socket.create_connection(("127.0.0.1", 316), timeout=30)
        break
    except OSError:
        time.sleep(0.1)
else:
    raise SystemExit("nobody listens on 316")
data = b""
while b"Palaverix Server" not in data:
    chunk = s.recv(4096)
    if not chunk:
        raise SystemExit("closed before the server's version came")
    data += chunk
PY
        echo "confined server (nobody, CAP_NET_BIND_SERVICE only, the unit's filter) served a caller on 316"
    else
        bad "the confined server did not serve a caller on port 316"
    fi
    grep -q "listening on port 316" "$log" || bad "no 'listening on port 316' on standard error"
    server=$(pgrep -P "$runner" || true)
    if [ -n "$server" ]; then
        # As PID 1 of its namespace the server ignores a SIGTERM it has no
        # handler for; the KILL after 60 s only keeps such a fault from
        # hanging the check.
        kill -TERM "$server"
        for _ in $(seq 600); do kill -0 "$server" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$server" 2>/dev/null && bad "the confined server ignored SIGTERM"
        wait "$runner" || bad "the confined server did not exit with 0 on SIGTERM"
    else
        kill "$runner" 2>/dev/null || true
        wait "$runner" 2>/dev/null || true
        bad "the confined server is not running"
    fi
    cat "$log"
    popd >/dev/null
    rm -rf "$stage"
fi

echo "-- remove and purge"
"${dpkg_root[@]}" -r palaverix-web palaverix-client palaverix-server-tray palaverix-server >"$work/dpkg-remove.txt" 2>&1 ||
    { cat "$work/dpkg-remove.txt"; bad "dpkg -r failed"; }
for package in palaverix-server palaverix-web; do
    [ -e "$root/etc/default/$package" ] || bad "removal without purge took /etc/default/$package"
done
"${dpkg_root[@]}" -P palaverix-web palaverix-client palaverix-server-tray palaverix-server >"$work/dpkg-purge.txt" 2>&1 ||
    { cat "$work/dpkg-purge.txt"; bad "dpkg -P failed"; }
left=$(find "$root" \( -type f -o -type l \) -not -path "$root/var/lib/dpkg/*")
[ -z "$left" ] || { echo "$left"; bad "files left after purge"; }

[ $fail -eq 0 ] && echo "Debian packages: all checks passed"
exit $fail
