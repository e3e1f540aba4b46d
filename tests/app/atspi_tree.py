"""The program as a screen reader meets it: its accessibility tree read from outside the
process over AT-SPI (D-Bus), and the events it sends while it is driven by keys.

Run by CTest under Xvfb with a window manager, on a private session bus with the
accessibility bus (tests/support/with-accessibility-bus.sh). Arguments: the build folder.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

BUILD = os.path.abspath(sys.argv[1])
DATE = re.compile(r"^\d\d/\d\d/\d\d\d\d$")
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what, flush=True)


def pump(seconds):
    """Lets the events of the accessibility bus reach the listeners meanwhile."""
    end = time.monotonic() + seconds
    context = GLib.MainContext.default()
    while time.monotonic() < end:
        while context.iteration(False):
            pass
        time.sleep(0.02)


def wait_for(condition, timeout=30):
    """Pumps the bus until the condition holds: on a loaded machine (a sanitizer build on two
    cores) the program answers late. True if it came to hold."""
    end = time.monotonic() + timeout
    while True:
        if condition():
            return True
        if time.monotonic() >= end:
            return False
        pump(0.1)


def keys(*args):
    subprocess.run(["xdotool", "key", "--delay", "60", *args], check=True)
    pump(0.4)


def typed(text):
    subprocess.run(["xdotool", "type", "--delay", "60", text], check=True)
    pump(0.4)


def states(node):
    s = node.get_state_set()
    return {t for t in (Atspi.StateType.SENSITIVE, Atspi.StateType.ENABLED,
                        Atspi.StateType.FOCUSABLE, Atspi.StateType.SHOWING) if s.contains(t)}


def walk(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    # A table's rows and cells are its own.
    if node.get_role() == Atspi.Role.TABLE:
        return
    for i in range(node.get_child_count()):
        yield from walk(node.get_child_at_index(i), depth + 1)


def find(root, role, name=None):
    return [n for n in walk(root) if n.get_role() == role and (name is None or n.get_name() == name)]


def text_of(node):
    if "Text" not in node.get_interfaces():
        return ""
    return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))


def application(name, timeout=120):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_name() == name and app.get_child_count() > 0:
                return app
        pump(0.2)
    return None


def active(window):
    """The window has the keyboard: keys sent now reach it, not the one it came up over."""
    return window.get_state_set().contains(Atspi.StateType.ACTIVE)


def modal(app, role, name=None, timeout=60):
    """The window of that role (and name) once it is shown and has the keyboard."""
    found = []

    def shown():
        for i in range(app.get_child_count()):
            window = app.get_child_at_index(i)
            if (window is not None and window.get_role() == role
                    and (name is None or window.get_name() == name)
                    and Atspi.StateType.SHOWING in states(window) and active(window)):
                found.append(window)
                return True
        return False

    return found[0] if wait_for(shown, timeout) else None


def main():
    folder = tempfile.mkdtemp(prefix="quirella-atspi-")
    program = None
    try:
        subprocess.run([os.path.join(BUILD, "quirella-archivio"), "nuovo", folder, "--esempio"],
                       check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
        program = subprocess.Popen([os.path.join(BUILD, "quirella")], cwd=folder, env=env,
                                   stdin=subprocess.DEVNULL)
        app = application("Quirella")
        check(app is not None, "the program shows on the accessibility bus")
        if app is None:
            return
        subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Quirella",
                        "windowactivate", "--sync"], check=False, stdout=subprocess.DEVNULL)
        frame = app.get_child_at_index(0)
        check(wait_for(lambda: active(frame), 60), "the main window has the keyboard")
        run(app)
    finally:
        if program is not None:
            program.terminate()
            try:
                program.wait(10)
            except subprocess.TimeoutExpired:
                program.kill()
        shutil.rmtree(folder, ignore_errors=True)


def run(app):
    frame = app.get_child_at_index(0)

    # The card page: combos named by their labels, the dates with their captions, every
    # control that takes the focus named, the keys in words.
    for label in ("Tipologia", "Gruppo", "Zona", "Contatto"):
        check(len(find(frame, Atspi.Role.COMBO_BOX, label)) == 1, "combo box named " + label)
    for caption in ("Scheda creata il", "Scheda modificata"):
        dated = [n for n in find(frame, Atspi.Role.LABEL, caption) if DATE.match(text_of(n))]
        check(len(dated) == 1, caption + ": named by its caption, its text the date")
    for node in walk(frame):
        role = node.get_role()
        if role in (Atspi.Role.PUSH_BUTTON, Atspi.Role.COMBO_BOX, Atspi.Role.TEXT,
                    Atspi.Role.TABLE, Atspi.Role.CHECK_BOX, Atspi.Role.RADIO_BUTTON):
            if Atspi.StateType.FOCUSABLE in states(node):
                check(node.get_name().strip() != "",
                      "a focusable %s has a name" % node.get_role_name())
        description = node.get_description() or ""
        check(not re.search("[\u2190-\u21ff]", description),
              "no arrow sign in the description " + description)
    first = [n.get_description() for n in find(frame, Atspi.Role.PUSH_BUTTON, "Primo")]
    check(first and all("Ctrl+Inizio" in d for d in first), "Primo says Ctrl+Inizio")
    for name in ("Chiama questo numero", "Scrivi un messaggio a questo indirizzo",
                 "Apri il calendario"):
        buttons = find(frame, Atspi.Role.PUSH_BUTTON, name)
        check(buttons and all(Atspi.StateType.FOCUSABLE in states(b) for b in buttons),
              name + ": takes the focus")

    # Typing in the search box: no focus event for the grid or its cells.
    focused = []

    def on_focus(event):
        if event.detail1 != 1:
            return
        try:
            focused.append((event.source.get_role(), event.source.get_name()))
        except GLib.Error:
            # A cell already gone again (the list was filtered meanwhile): still a cell.
            focused.append((Atspi.Role.TABLE_CELL, "?"))

    listener = Atspi.EventListener.new(on_focus)
    listener.register("object:state-changed:focused")
    keys("ctrl+f")
    check(wait_for(lambda: focused and focused[-1] == (Atspi.Role.TEXT, "Ricerca")),
          "Ctrl+F: the search box")
    focused.clear()
    typed("Conte")
    keys("BackSpace", "BackSpace")
    # The box reads what was typed: the program has handled the keys, and the events it sent
    # meanwhile came before its answer.
    search = find(frame, Atspi.Role.TEXT, "Ricerca")
    check(wait_for(lambda: search and text_of(search[0]) == "Con"), "the search box reads Con")
    pump(0.5)
    table = [f for f in focused if f[0] in (Atspi.Role.TABLE, Atspi.Role.TABLE_CELL)]
    check(not table, "typing in the search box moves no focus to the grid: %s" % table)
    keys("ctrl+a", "BackSpace")

    # A card saved (with Ctrl+S, or by going to the configuration page while editing), then
    # the configuration page: the card navigator is drawn grey and says so.
    for save in (["ctrl+s", "ctrl+3"], ["ctrl+3"]):
        keys("ctrl+1", "F2", "End")
        typed(" srl")
        keys(*save)
        navigator = find(frame, Atspi.Role.FILLER, "Navigatore delle schede")
        check(len(navigator) == 1, "the card navigator")

        def greyed():
            buttons = find(navigator[0], Atspi.Role.PUSH_BUTTON) if navigator else []
            return buttons and all(Atspi.StateType.SENSITIVE not in states(b) for b in buttons)

        wait_for(greyed)
        for button in (find(navigator[0], Atspi.Role.PUSH_BUTTON) if navigator else []):
            s = states(button)
            check(Atspi.StateType.SENSITIVE not in s and Atspi.StateType.ENABLED not in s,
                  "%s: on the configuration page the card navigator's %s is disabled"
                  % ("+".join(save), button.get_name()))
    listener.deregister("object:state-changed:focused")

    # The print selection: its combos named by their labels; with no layout the message box
    # comes up as an alert.
    keys("ctrl+p")
    selection = modal(app, Atspi.Role.DIALOG, "Selezione")
    check(selection is not None, "the print selection")
    if selection is None:
        return
    for label in ("Tipologia", "Gruppo", "Zona", "Contatto"):
        combos = find(selection, Atspi.Role.COMBO_BOX, label)
        check(len(combos) == 1, "print selection: combo named " + label)
    # With the sample layouts the first one runs: the preview reads its page.
    keys("Return")
    preview = modal(app, Atspi.Role.DIALOG, "Prossimi appuntamenti")
    check(preview is not None, "the preview")
    if preview is not None:
        def first_page():
            return [n for n in find(preview, Atspi.Role.DOCUMENT_FRAME)
                    if n.get_name().startswith("Pagina 1 di ")]

        wait_for(first_page)
        pages = first_page()
        check(len(pages) == 1, "the preview's page is named by its number")
        check(pages and len((pages[0].get_description() or "").splitlines()) > 3,
              "the preview's page reads its lines")
        check(len(find(preview, Atspi.Role.SPIN_BUTTON, "Numero di pagina")) == 1,
              "the page number box is named")
        keys("Escape")
        check(wait_for(lambda: active(frame), 60), "back to the main window")

    # The program's question comes up as an alert that says its message.
    keys("ctrl+1", "ctrl+Delete")
    alert = modal(app, Atspi.Role.ALERT)
    check(alert is not None and "Confermi la cancellazione" in (alert.get_description() or ""),
          "the message box is an alert with its message")
    keys("Tab", "Return")


if __name__ == "__main__":
    main()
    print("%d failures" % len(failures))
    sys.exit(1 if failures else 0)
