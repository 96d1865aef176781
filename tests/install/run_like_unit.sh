#!/usr/bin/env bash
# Runs a program the way a systemd unit confines it, where no systemd runs:
#
#   run_like_unit.sh UNITFILE PROGRAM [ARGS...]     (as root)
#
# In mount and PID namespaces of its own it gives the program what the
# unit's ProtectSystem=strict, ProtectHome=, PrivateTmp=, PrivateDevices=,
# ProtectProc=invisible and ProcSubset=pid leave it: a read-only system, no
# homes, empty temporary folders, a minimal /dev, and a /proc that shows its
# own processes only. It then becomes nobody with only the capability the
# unit grants (ambient, bounding set, no new privileges) and loads the
# unit's system call filter (unit_seccomp.py). The program is PID 1 of the
# new PID namespace; SIGTERM to it is its own shutdown. The folders of the
# unit file, the program and this script stay visible wherever they are (a
# checkout or scratch root may well be in /tmp or a home).
set -euo pipefail
unit=$1
shift
here=$(cd "$(dirname "$0")" && pwd)

setting() { sed -n "s/^$1=//p" "$unit" | tail -n 1; }
caps=$(setting AmbientCapabilities | tr 'A-Z' 'a-z' | sed 's/cap_//g; s/ /,+/g')
[ "$(setting DynamicUser)" = yes ] || { echo "the unit does not run as a user of its own"; exit 1; }
[ "$(setting NoNewPrivileges)" = yes ] || { echo "the unit allows new privileges"; exit 1; }

exec unshare --mount --pid --fork --kill-child --propagation private \
    env UNIT="$unit" HERE="$here" CAPS="$caps" \
    KEEP="$(dirname "$(realpath "$unit")") $here $(dirname "$(realpath "$1")")" \
    PROTECT_SYSTEM="$(setting ProtectSystem)" PROTECT_HOME="$(setting ProtectHome)" \
    PRIVATE_TMP="$(setting PrivateTmp)" PRIVATE_DEVICES="$(setting PrivateDevices)" \
    PROTECT_PROC="$(setting ProtectProc)" PROC_SUBSET="$(setting ProcSubset)" \
    bash -euo pipefail -c '
    proc_options=
    [ "$PROTECT_PROC" = invisible ] && proc_options=hidepid=invisible
    [ "$PROC_SUBSET" = pid ] && proc_options=${proc_options:+$proc_options,}subset=pid
    mount -t proc ${proc_options:+-o $proc_options} proc /proc
    mount -t tmpfs -o mode=700 tmpfs /mnt
    n=0
    for k in $KEEP; do mkdir "/mnt/$n"; mount --bind "$k" "/mnt/$n"; n=$((n + 1)); done
    if [ "$PRIVATE_TMP" = yes ]; then
        for d in /tmp /var/tmp; do mount -t tmpfs -o mode=1777 tmpfs "$d"; done
    fi
    if [ "$PROTECT_HOME" = yes ]; then
        for d in /home /root /run/user; do [ -d "$d" ] && mount -t tmpfs -o mode=000 tmpfs "$d"; done
    fi
    if [ "$PRIVATE_DEVICES" = yes ]; then
        dev=$(mktemp -d /tmp/dev.XXXXXX)
        mount -t tmpfs -o mode=755 tmpfs "$dev"
        for d in null zero full random urandom; do touch "$dev/$d"; mount --bind "/dev/$d" "$dev/$d"; done
        mkdir -m 1777 "$dev/shm"
        mount --move "$dev" /dev
    fi
    n=0
    for k in $KEEP; do mkdir -p "$k"; mount --bind "/mnt/$n" "$k"; n=$((n + 1)); done
    if [ "$PROTECT_HOME" = yes ]; then
        for d in /home /root /run/user; do [ -d "$d" ] && mount -o remount,ro "$d"; done
    fi
    if [ "$PROTECT_SYSTEM" = strict ]; then
        # Every mount read-only but the API file systems and the private ones.
        awk "{print \$5}" /proc/self/mountinfo | sort -u | while read -r m; do
            case "$m" in /proc|/proc/*|/dev|/dev/*|/sys/*|/tmp|/var/tmp) continue ;; esac
            mount -o remount,bind,ro "$m" 2>/dev/null || true
        done
    fi
    exec setpriv --reuid=nobody --regid=nogroup --clear-groups \
        --inh-caps=-all${CAPS:+,+$CAPS} --ambient-caps=-all${CAPS:+,+$CAPS} \
        --bounding-set=-all${CAPS:+,+$CAPS} --no-new-privs \
        /usr/bin/python3 "$HERE/unit_seccomp.py" "$UNIT" "$@"
' run_like_unit "$@"
