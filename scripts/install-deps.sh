#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, and
# nothing when they are all present already.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config git ccache
    qt6-base-dev qt6-multimedia-dev qt6-svg-dev qt6-websockets-dev libgl-dev libqt6sql6-sqlite libsqlite3-dev
    libgtest-dev libbenchmark-dev
    clang-format clang libclang-rt-14-dev
    xvfb xauth trayer x11-utils xdotool imagemagick desktop-file-utils dpkg-dev file
    build-essential debhelper fakeroot lintian scdoc appstream man-db groff-base systemd libcap2-bin
    util-linux iproute2 procps python3 python3-seccomp
    dbus dbus-daemon avahi-daemon avahi-utils dunst
    at-spi2-core python3-pyatspi
    chromium openssl
)
# The browser tests run under Node's test runner (node --test, Node 20 or
# newer for the pinned playwright-core); a machine that has Node already,
# with its own npm, keeps it.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
