#!/usr/bin/python3
"""Runs a program under the system call filter a systemd unit asks for.

    unit_seccomp.py UNITFILE PROGRAM [ARGS...]

Takes SystemCallFilter=, SystemCallErrorNumber=, SystemCallArchitectures=,
RestrictAddressFamilies= and MemoryDenyWriteExecute= from the unit, expands
the @sets with `systemd-analyze syscall-filter` (the same tables systemd
uses), loads the filter and executes PROGRAM. Where no systemd runs, this
shows that the program still works inside what the unit allows. The caller
must have set no_new_privs (setpriv --no-new-privs) or hold CAP_SYS_ADMIN.
"""
import errno
import os
import socket
import subprocess
import sys

import seccomp


def unit_settings(path):
    settings = {}
    for raw in open(path, encoding="utf-8"):
        line = raw.strip()
        if not line or line[0] in "#;" or "=" not in line:
            continue
        key, value = line.split("=", 1)
        settings.setdefault(key.strip(), []).append(value.strip())
    return settings


def expand(name, seen=None):
    """Every system call name a @set stands for, nested sets included."""
    if not name.startswith("@"):
        return {name}
    seen = seen if seen is not None else set()
    if name in seen:
        return set()
    seen.add(name)
    out = subprocess.run(["systemd-analyze", "syscall-filter", name],
                         check=True, capture_output=True, text=True).stdout
    calls = set()
    for line in out.splitlines()[1:]:
        item = line.strip()
        if not item or item.startswith("#"):
            continue
        calls |= expand(item, seen)
    return calls


def allowed_calls(filters):
    """systemd's rule: the first list decides allow or deny; later lines
    add to it, a ~ line takes its names away from an allow list."""
    allowed = None
    for value in filters:
        deny = value.startswith("~")
        names = set()
        for item in value.lstrip("~").split():
            names |= expand(item)
        if allowed is None:
            if deny:
                raise SystemExit("a deny-first filter is not handled here")
            allowed = names
        elif deny:
            allowed -= names
        else:
            allowed |= names
    return allowed


def on_this_architecture(name):
    """The sets also name calls of other architectures; they are left out."""
    try:
        return seccomp.resolve_syscall(seccomp.Arch.NATIVE, name) >= 0
    except (ValueError, RuntimeError):
        return False


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    unit, program = sys.argv[1], sys.argv[2:]
    s = unit_settings(unit)

    error = s.get("SystemCallErrorNumber", ["EPERM"])[-1]
    deny = seccomp.ERRNO(getattr(errno, error))
    allowed = allowed_calls(s.get("SystemCallFilter", []))
    f = seccomp.SyscallFilter(deny if allowed is not None else seccomp.ALLOW)
    if s.get("SystemCallArchitectures", [""])[-1] != "native":
        raise SystemExit("only SystemCallArchitectures=native is handled here")
    # A new filter knows the native architecture alone; others are killed.

    families = s.get("RestrictAddressFamilies")
    mdwe = s.get("MemoryDenyWriteExecute", ["no"])[-1] in ("yes", "true", "1")
    # These calls are allowed below only with the arguments the unit permits.
    guarded = ({"socket"} if families else set()) | (
        {"mmap", "mprotect", "pkey_mprotect"} if mdwe else set())

    if allowed is not None:
        for name in sorted(n for n in allowed - guarded if on_this_architecture(n)):
            f.add_rule(seccomp.ALLOW, name)

    if families:
        # socket(2) for another family fails (EPERM here, EAFNOSUPPORT
        # under systemd; either way no socket).
        for name in " ".join(families).split():
            f.add_rule(seccomp.ALLOW, "socket",
                       seccomp.Arg(0, seccomp.EQ, getattr(socket, name)))

    if mdwe:
        # No mapping both writable and executable, and nothing made
        # executable afterwards.
        write, execute = 0x2, 0x4
        for prot in (0, write, execute):
            f.add_rule(seccomp.ALLOW, "mmap",
                       seccomp.Arg(2, seccomp.MASKED_EQ, write | execute, prot))
        for call in ("mprotect", "pkey_mprotect"):
            f.add_rule(seccomp.ALLOW, call, seccomp.Arg(2, seccomp.MASKED_EQ, execute, 0))

    f.load()
    os.execvp(program[0], program)


if __name__ == "__main__":
    main()
