#!/bin/sh
# Runs the screen-reader walk on a virtual X display of its own with a
# private session bus and its own accessibility bus. Skips (77) where the
# display or the accessibility programs are missing.
set -eu
here=$(dirname "$0")
for tool in xvfb-run xauth dbus-run-session; do
    command -v "$tool" >/dev/null 2>&1 || { echo "skip: $tool missing"; exit 77; }
done
[ -x /usr/libexec/at-spi-bus-launcher ] || { echo "skip: at-spi2-core missing"; exit 77; }
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "skip: python3-pyatspi missing"; exit 77; }
QT_QPA_PLATFORM=xcb
export QT_QPA_PLATFORM
exec xvfb-run -a -n $((100 + $$ % 400)) -s "-screen 0 1024x768x24" \
    dbus-run-session -- /usr/bin/python3 "$here/walk_tree.py" "$@"
