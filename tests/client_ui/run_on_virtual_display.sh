#!/bin/sh
# Runs a desktop test program on a virtual X display of its own. Where
# xvfb-run is missing the program runs offscreen, and its desktop tests
# skip themselves.
set -eu
if command -v xvfb-run >/dev/null 2>&1 && command -v xauth >/dev/null 2>&1; then
    # The tray must be the X11 one the test drives, not a notifier service
    # of the session the tests were started from.
    DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/palaverix-test-bus
    QT_QPA_PLATFORM=xcb
    export DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM
    # Start the display search at a number of its own, so that tests run
    # side by side rarely race for the same one.
    exec xvfb-run -a -n $((100 + $$ % 400)) -s "-screen 0 1024x768x24" "$@"
fi
QT_QPA_PLATFORM=offscreen
export QT_QPA_PLATFORM
exec "$@"
