#!/usr/bin/python3
"""Walks what a screen reader meets in both client editions.

Run by run_a11y.sh inside a private session bus on a virtual display:
starts the accessibility bus, a chat server on loopback and each client
(from a folder of its own, with a settings file that names the loopback
server), opens the main window, the settings dialog and the history window
through the accessibility interfaces as a screen reader user would, and
fails naming every control without a spoken name. It also reads the chat
log and the user list and waits for the announcement of a new line.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

R = Atspi.Role
# Roles a user operates or reads as a unit; each must be named. Layout
# roles (panels, fillers, scroll panes) are not spoken by themselves.
CONTROL_ROLES = {
    R.PUSH_BUTTON, R.TOGGLE_BUTTON, R.CHECK_BOX, R.RADIO_BUTTON, R.TEXT, R.ENTRY,
    R.PASSWORD_TEXT, R.LIST, R.LIST_BOX, R.TABLE, R.TREE_TABLE, R.TREE, R.COMBO_BOX,
    R.SPIN_BUTTON, R.SLIDER, R.SCROLL_BAR, R.PAGE_TAB, R.MENU_ITEM, R.IMAGE, R.ICON,
    R.DATE_EDITOR, R.STATUS_BAR, R.PROGRESS_BAR, R.DIALOG, R.FRAME, R.WINDOW,
    R.LIST_ITEM, R.LABEL, R.PAGE_TAB_LIST,
}
warnings.simplefilter("ignore", DeprecationWarning)
LONG = 30.0  # seconds any single wait may take at most


def pump(seconds):
    """Lets the accessibility events in for a while."""
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        while context.pending():
            context.iteration(False)
        time.sleep(0.02)


def wait_for(what, find, seconds=LONG):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        found = find()
        if found:
            return found
        pump(0.1)
    raise SystemExit(f"FAIL: gave up waiting for {what}")


def children(node):
    try:
        return [node.get_child_at_index(i) for i in range(node.get_child_count())]
    except GLib.Error:
        return []


def showing(node):
    try:
        return node.get_state_set().contains(Atspi.StateType.SHOWING)
    except GLib.Error:
        return False


def walk(node, path=()):
    """Yields (node, path of role names) for every showing node."""
    if node is None or not showing(node):
        return
    here = path + (f"{node.get_role_name()}",)
    yield node, here
    for child in children(node):
        yield from walk(child, here)


def unnamed(window):
    """The showing controls of a window without a spoken name."""
    missing = []
    for node, path in walk(window):
        if node.get_role() in CONTROL_ROLES and not (node.get_name() or "").strip():
            missing.append(" > ".join(path))
    return missing


def find(root, role, name=None):
    for node, _ in walk(root):
        if node.get_role() == role and (name is None or node.get_name() == name):
            return node
    return None


def application(name):
    desktop = Atspi.get_desktop(0)
    for app in children(desktop):
        if app is not None and app.get_name() == name:
            return app
    return None


def window(app, title):
    for w in children(app):
        if w is not None and showing(w) and w.get_name() == title:
            return w
    return None


def press(node):
    action = node.get_action_iface()
    for i in range(action.get_n_actions()):
        if action.get_action_name(i) in ("Press", "press", "click"):
            action.do_action(i)
            return
    action.do_action(0)


def editable(node):
    return node.get_state_set().contains(Atspi.StateType.EDITABLE)


def expect_roles(where, root, wanted, problems):
    """Each (role, name, editable) must be there as a showing control."""
    for role, name, can_edit in wanted:
        node = find(root, role, name)
        if node is None:
            problems.append(f"{where}: no {Atspi.role_get_name(role)} named {name!r}")
        elif can_edit is not None and editable(node) != can_edit:
            problems.append(f"{where}: {name!r} is {'' if editable(node) else 'not '}editable")


def text_of(node):
    text = node.get_text_iface()
    return text.get_text(0, text.get_character_count())


class Program:
    """One client edition from a folder of its own."""

    def __init__(self, binary, folder, port):
        self.folder = folder
        name = os.path.basename(binary)
        self.name = name
        shutil.copy(binary, os.path.join(folder, name))
        with open(os.path.join(folder, name + ".ini"), "w", encoding="ascii") as f:
            f.write("ServerAddress=127.0.0.1\nUserName=Otto\nHistory=1\n")
        env = dict(os.environ)
        env.update({
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QT_ACCESSIBILITY": "1",
            "XDG_CONFIG_HOME": os.path.join(folder, "config"),
            "XDG_DATA_HOME": os.path.join(folder, "data"),
        })
        self.process = subprocess.Popen(
            [os.path.join(folder, name), "--port", str(port), "--listen-port", "0"],
            cwd=folder, env=env)

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(20)
        except subprocess.TimeoutExpired:
            self.process.kill()


def start_server(binary):
    server = subprocess.Popen(
        [binary, "--headless", "--listen", "127.0.0.1", "--port", "0"],
        stderr=subprocess.PIPE, text=True)
    end = time.monotonic() + LONG
    said = ""
    while time.monotonic() < end:
        line = server.stderr.readline()
        said += line
        if "listening on port " in line:
            return server, int(line.split("listening on port ")[1].split()[0])
    raise SystemExit("FAIL: the server did not say its port:\n" + said)


class Edition:
    def __init__(self, binary, settings_button, settings_title, close_button, history_button,
                 history_title, log_name, list_name, everybody, connected_line, entry_name,
                 setup_controls):
        self.binary = binary
        self.settings_button = settings_button
        self.settings_title = settings_title
        self.close_button = close_button
        self.history_button = history_button
        self.history_title = history_title
        self.log_name = log_name
        self.list_name = list_name
        self.everybody = everybody
        self.connected_line = connected_line
        self.entry_name = entry_name
        # (role, name, editable or None) the settings dialog must show.
        self.setup_controls = setup_controls


def check(edition, port, problems):
    inserted = []

    def on_insert(event):
        inserted.append((event.source.get_name() if event.source else "", event.any_data))

    listener = Atspi.EventListener.new(on_insert)
    listener.register("object:text-changed:insert")

    folder = tempfile.mkdtemp(prefix="palaverix-a11y-")
    program = Program(edition.binary, folder, port)
    try:
        app = wait_for(program.name + " on the accessibility bus",
                       lambda: application(program.name))
        main = wait_for("the main window", lambda: next(
            (w for w in children(app) if w is not None and showing(w)
             and find(w, R.PUSH_BUTTON, edition.settings_button)), None))
        # Found by role where its name is missing, so that the walk goes on
        # and names everything that is missing.
        log = wait_for("the chat log", lambda: find(main, R.TEXT, edition.log_name) or next(
            (n for n, _ in walk(main) if n.get_role() == R.TEXT and not editable(n)), None))
        users = find(main, R.LIST)
        # The connection's line comes after the window is up: it must be
        # announced, and the log and the list must read as shown.
        wait_for("the connection", lambda: edition.connected_line in text_of(log))
        wait_for("the announcement of the new line", lambda: any(
            name == log.get_name() and edition.connected_line in str(text)
            for name, text in inserted))
        # Once: a reader that hears each line twice is as bad as none.
        pump(0.5)
        told = sum(1 for name, text in inserted if edition.connected_line in str(text))
        if told != 1:
            problems.append(f"{program.name}: the new line was announced {told} times")
        if "Palaverix" not in text_of(log):
            problems.append(f"{program.name}: the chat log does not read as shown")
        if users is None:
            problems.append(f"{program.name}: no user list")
        else:
            wait_for("the user list's first row",
                     lambda: users.get_child_count() > 0 and any(
                         c is not None and c.get_name() == edition.everybody
                         for c in children(users)))
        for where in unnamed(main):
            problems.append(f"{program.name} main window: unnamed {where}")
        expect_roles(f"{program.name} main window", main, [
            (R.TEXT, edition.log_name, False),
            (R.TEXT, edition.entry_name, True),
            (R.LIST, edition.list_name, None),
            (R.PUSH_BUTTON, edition.settings_button, None),
            (R.PUSH_BUTTON, edition.history_button, None)], problems)

        press(find(main, R.PUSH_BUTTON, edition.settings_button))
        dialog = wait_for("the settings dialog", lambda: window(app, edition.settings_title))
        pump(0.5)
        for where in unnamed(dialog):
            problems.append(f"{program.name} settings dialog: unnamed {where}")
        expect_roles(f"{program.name} settings dialog", dialog, edition.setup_controls, problems)
        press(find(dialog, R.PUSH_BUTTON, edition.close_button))
        wait_for("the settings dialog to close", lambda: window(app, edition.settings_title) is None)

        main = wait_for("the main window again", lambda: next(
            (w for w in children(app) if w is not None and showing(w)
             and find(w, R.PUSH_BUTTON, edition.settings_button)), None))
        press(wait_for("the history button",
                       lambda: find(main, R.PUSH_BUTTON, edition.history_button)))
        history = wait_for("the history window", lambda: window(app, edition.history_title))
        pump(0.5)
        for where in unnamed(history):
            problems.append(f"{program.name} history window: unnamed {where}")
    finally:
        listener.deregister("object:text-changed:insert")
        program.stop()
        shutil.rmtree(folder, ignore_errors=True)


def main():
    server_binary, german, english = sys.argv[1:4]
    bus = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
    server = None
    try:
        Atspi.init()
        server, port = start_server(server_binary)
        problems = []
        check(Edition(german, "Einstellungen...", "Einstellungen...", "Schließen",
                      "Verlauf durchsuchen (Strg+F)", "Chatverlauf", "Verlauf", "Benutzer",
                      "<Alle>", "Verbindung wurde aufgebaut.", "Nachricht",
                      [(R.TEXT, "Benutzername", True), (R.LIST, "Gefundene Server", None)]
                      + [(R.TEXT, f"Adressteil {i}", True) for i in range(1, 5)]
                      + [(R.TEXT, "Bei Systemnachricht", True),
                         (R.PUSH_BUTTON, "Sounddatei wählen: Bei Systemnachricht", None),
                         (R.SPIN_BUTTON, "Tage", None)]), port, problems)
        check(Edition(english, "Settings...", "Settings...", "Close",
                      "Search the history (Ctrl+F)", "Chat history", "Chat log", "Users",
                      "<all users>", "Connected", "Message",
                      [(R.TEXT, "Username", True), (R.LIST, "Servers found", None),
                       (R.TEXT, "Server address (Name or IP)", True),
                       (R.SPIN_BUTTON, "Days", None)]), port, problems)
        for p in problems:
            print("FAIL:", p)
        if problems:
            return 1
        print("every control of both editions has a spoken name")
        return 0
    finally:
        if server:
            server.terminate()
            server.wait(20)
        bus.terminate()
        bus.wait(20)


if __name__ == "__main__":
    sys.exit(main())
