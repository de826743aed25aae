#!/usr/bin/python3
"""Reads the running program through the accessibility bus (AT-SPI), as a screen reader or UI
automation does: every control shown on the setup screens, the chat list and the new chat screen
has a name, and a button's press action works as a click (the manual setup card opens its screen,
Back returns, the demo button leads to the chat list, New chat opens its screen, Settings the
settings, the account tile the account screen, Search its field).
Run inside a session bus and an X display: accessibility.py PROGRAM. With --registry it only
starts the registry (before a program to be read starts); with --chat-of PID it reads the chat
screen a test has opened in that process."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

# Atspi 2.46 names no successor to get_action_name.
warnings.filterwarnings("ignore", category=DeprecationWarning)

CONTROLS = {"push button", "text", "entry", "password text", "check box", "toggle button", "list item",
            "radio button", "combo box", "menu item"}


def walk(node):
    yield node
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield from walk(child)


def showing(node):
    return node.get_state_set().contains(Atspi.StateType.SHOWING)


def application(pid):
    deadline = time.time() + 20
    while time.time() < deadline:
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_process_id() == pid:
                return app
        time.sleep(0.3)
    sys.exit("the program never appeared on the accessibility bus")


def wait_for(app, name, roles=None, timeout=10):
    deadline = time.time() + timeout
    while time.time() < deadline:
        for node in walk(app):
            if node.get_name() == name and showing(node) and (roles is None or node.get_role_name() in roles):
                return node
        time.sleep(0.3)
    shown = sorted({f"{node.get_role_name()}:{node.get_name()}" for node in walk(app) if showing(node)})
    sys.exit(f"nothing shown is named {name!r}; shown: {shown}")


def wait_gone(app, name, timeout=10):
    """Until nothing shown bears `name`: a screen leaving stays on the bus while its transition
    runs, and a press on its Back would do nothing."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        if not any(node.get_name() == name and showing(node) for node in walk(app)):
            return
        time.sleep(0.3)
    sys.exit(f"{name!r} is still shown")


def press(node, actions=("press", "click", "activate")):
    for i in range(node.get_n_actions()):
        if node.get_action_name(i).lower() in actions:
            node.do_action(i)
            return
    sys.exit(f"{node.get_name()!r} offers none of the actions {actions}")


def label(node):
    # Qt Quick gives a hidden password field no name, only a description, which screen readers read.
    if node.get_role_name() == "password text":
        return node.get_description()
    return node.get_name()


def unnamed_controls(app):
    return [node.get_role_name() for node in walk(app)
            if showing(node) and node.get_role_name() in CONTROLS and not label(node).strip()]


def open_chat(pid):
    """The chat screen a test has opened in process `pid`: its controls and every bubble named, and
    Back closing it by the press action. The tree is read whole once, being large."""
    app = application(pid)
    wanted = {"Back", "More", "Send photo", "Attach file", "Message", "Send"}
    deadline = time.time() + 40
    while True:
        shown = [node for node in walk(app) if showing(node)]
        missing = wanted - {node.get_name() for node in shown}
        if not missing or time.time() > deadline:
            break
        time.sleep(0.3)
    failures = [f"chat: nothing shown is named {name!r}" for name in sorted(missing)]
    failures += [f"chat: a {node.get_role_name()} without a name" for node in shown
                 if node.get_role_name() in CONTROLS and not label(node).strip()]
    bubbles = [node.get_name() for node in shown if node.get_role_name() == "list item"]
    if not any(name.startswith("You, Yes! I'll bring the map") and name.endswith(", Read") for name in bubbles):
        failures.append(f"no bubble reads as sender, text, time and status: {bubbles}")
    back = [node for node in shown if node.get_name() == "Back" and node.get_role_name() == "push button"]
    if back:
        press(back[0])
    if failures:
        sys.exit("\n".join(failures))
    print("the chat screen's controls and bubbles are named; Back works by the press action")


def main():
    # The registry first: a program that starts before it never registers.
    Atspi.get_desktop(0).get_child_count()
    if sys.argv[1] == "--registry":
        return
    if sys.argv[1] == "--chat-of":
        open_chat(int(sys.argv[2]))
        return
    # A home of its own, whose window is tall enough to show the whole manual setup form.
    home = tempfile.mkdtemp()
    with open(os.path.join(home, "preferences.ini"), "w") as preferences:
        preferences.write("[General]\nwindow_width=1100\nwindow_height=960\n")
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", LANG="en_US.UTF-8", BRIVOLAN_HOME=home)
    program = subprocess.Popen([sys.argv[1]], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        app = application(program.pid)
        failures = []
        wait_for(app, "Enter settings manually")
        failures += [f"provider choice: a {role} without a name" for role in unnamed_controls(app)]
        press(wait_for(app, "Enter settings manually"))
        wait_for(app, "Test Connection", {"push button"})
        for label in ("Email", "IMAP Server", "SMTP Server", "Incoming Mail (IMAP): SSL/TLS",
                      "Outgoing Mail (SMTP): SSL/TLS", "Show password", "Back"):
            wait_for(app, label)
        failures += [f"manual setup: a {role} without a name" for role in unnamed_controls(app)]
        press(wait_for(app, "Back", {"push button"}))
        press(wait_for(app, "Try without signing in", {"push button"}))
        wait_for(app, "No chats yet")
        for label in ("Go offline (test)", "Refresh", "Search", "Settings", "New chat"):
            wait_for(app, label, {"push button"})
        failures += [f"chat list: a {role} without a name" for role in unnamed_controls(app)]
        press(wait_for(app, "New chat", {"push button"}))
        wait_for(app, "Start Chat", {"push button"})
        failures += [f"new chat: a {role} without a name" for role in unnamed_controls(app)]
        press(wait_for(app, "Back", {"push button"}))
        wait_gone(app, "Start Chat")
        press(wait_for(app, "Settings", {"push button"}))
        # Qt names settings rows (switches among them) list items.
        wait_for(app, "Auto-download photos", {"list item"})
        # The rest of the long screen lies outside the window, where the bus shows nothing; the
        # window test reads those names through Qt's accessibility interfaces.
        for label in ("Delete media after", "Cache messages", "Also delete from mail server", "Clear cache"):
            wait_for(app, label)
        failures += [f"settings: a {role} without a name" for role in unnamed_controls(app)]
        # A check box toggled on the bus reaches the preference, as a click does: it reads checked
        # again once the settings screen is opened anew, and its press action clears it there.
        press(wait_for(app, "Also delete from mail server", {"check box"}), ("toggle",))
        press(wait_for(app, "Demo", {"list item"}))
        wait_for(app, "Display name", {"text", "entry"})
        wait_for(app, "Save", {"push button"})
        failures += [f"account: a {role} without a name" for role in unnamed_controls(app)]
        press(wait_for(app, "Back", {"push button"}))
        wait_gone(app, "Display name")
        wait_for(app, "Auto-download photos", {"list item"})
        press(wait_for(app, "Back", {"push button"}))
        wait_gone(app, "Auto-download photos")
        press(wait_for(app, "Settings", {"push button"}))
        box = wait_for(app, "Also delete from mail server", {"check box"})
        if not box.get_state_set().contains(Atspi.StateType.CHECKED):
            failures.append("settings: the check box toggled on the bus did not keep its preference")
        press(box)
        press(wait_for(app, "Back", {"push button"}))
        wait_gone(app, "Auto-download photos")
        press(wait_for(app, "Settings", {"push button"}))
        box = wait_for(app, "Also delete from mail server", {"check box"})
        if box.get_state_set().contains(Atspi.StateType.CHECKED):
            failures.append("settings: the check box pressed on the bus did not keep its preference")
        press(wait_for(app, "Back", {"push button"}))
        wait_gone(app, "Auto-download photos")
        press(wait_for(app, "Search", {"push button"}))
        wait_for(app, "Search", {"text", "entry"})
        if failures:
            sys.exit("\n".join(failures))
        print("every control shown has a name; the press action works as a click")
    finally:
        program.terminate()
        program.wait(10)
        shutil.rmtree(home, ignore_errors=True)


main()
