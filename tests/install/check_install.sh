#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks what lands there.
set -euo pipefail
build=$1
prefix=$2
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

fail=0
expect() {
    if [ ! -e "$prefix/$1" ]; then
        echo "missing: $1"
        fail=1
    fi
}
for program in PalvoSv PalvoGer Palvo; do
    if [ -e "$build/server/$program" ] || [ -e "$build/client/$program" ]; then
        expect "bin/$program"
        [ -x "$prefix/bin/$program" ] || { echo "not executable: bin/$program"; fail=1; }
        expect "share/applications/example.palaverix.$program.desktop"
        expect "share/metainfo/example.palaverix.$program.metainfo.xml"
        if [ -e "$build/packaging/man/$program.1" ]; then
            expect "share/man/man1/$program.1"
            MANWIDTH=80 man -l "$prefix/share/man/man1/$program.1" 2>/dev/null | grep -q "^NAME" ||
                { echo "man page does not render: $program"; fail=1; }
        fi
    fi
done
expect etc/default/palaverix-server
expect lib/palaverix/palvosv_tray.so
expect share/icons/hicolor/scalable/apps/palvosv.svg
expect share/icons/hicolor/scalable/apps/palvo.svg
unit="$prefix/lib/systemd/system/palaverix-server.service"
expect lib/systemd/system/palaverix-server.service
if [ -e "$unit" ]; then
    grep -qx "ExecStart=$prefix/bin/PalvoSv --headless \$PALVOSV_OPTIONS" "$unit" || { echo "unit does not start the installed server"; fail=1; }
    grep -qx "EnvironmentFile=-$prefix/etc/default/palaverix-server" "$unit" || { echo "unit does not read the installed options file"; fail=1; }
    grep -qx "AmbientCapabilities=CAP_NET_BIND_SERVICE" "$unit" || { echo "unit cannot bind port 316"; fail=1; }
fi
for entry in "$prefix"/share/applications/*.desktop; do
    if command -v desktop-file-validate >/dev/null; then
        desktop-file-validate "$entry" || fail=1
    fi
    if command -v appstreamcli >/dev/null; then
        id=$(basename "$entry" .desktop)
        metainfo="$prefix/share/metainfo/$id.metainfo.xml"
        [ ! -e "$metainfo" ] || appstreamcli validate --no-net "$metainfo" >/dev/null || { echo "invalid: $metainfo"; fail=1; }
    fi
    exec_line=$(sed -n 's/^Exec=//p' "$entry")
    [ -e "$prefix/bin/${exec_line%% *}" ] || { echo "$entry starts a program that is not installed"; fail=1; }
done
"$prefix/bin/PalvoSv" --version | grep -q "Palaverix Server 1.00 \[beta 4\]" || { echo "installed server does not run"; fail=1; }
# With a display the installed server finds its tray shell module.
out=$(DISPLAY=:999 QT_QPA_PLATFORM=offscreen timeout 5 "$prefix/bin/PalvoSv" --port 0 2>&1 || true)
echo "$out" | grep -q "no notification area" || { echo "installed server did not load its shell: $out"; fail=1; }
[ $fail -eq 0 ] && echo "install: all files in place"
exit $fail
