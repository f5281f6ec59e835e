#!/usr/bin/python3
"""Reads the morvane window as a screen reader does, through AT-SPI, and
drives it with the actions a screen reader offers: the settings dialog, then
a whole update with a province choice.

    dbus-run-session -- python3 screen_reader.py LANGUAGE -- MORVANE [ARGS...]

LANGUAGE is zh or en: the texts to look for (the window's caption and the
names of the buttons pressed). The program is started here, with
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 so that it speaks AT-SPI without a
desktop's accessibility setting. What was read goes to standard output, one
line per object: "role|name|description|states|value|labels" (the labels:
what it is labelled by), and the progress bar's
values during the update as "progress ..." lines; the test that runs this
checks them. A step that does not come within its time ends the run with
"ERROR ..." and exit code 1.
"""

import os
import signal
import subprocess
import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

TEXTS = {
    "zh": {
        "caption": "数据更新服务",
        "connected": "连接成功",
        "update": "更新",
        "provinces": "省份选择",
        "ok": "确定",
        "cancel": "取消",
        "settings": "配置",
        "success": "更新成功！",
    },
    "en": {
        "caption": "Data Update Service",
        "connected": "Connected",
        "update": "Update",
        "provinces": "Choose Provinces",
        "ok": "OK",
        "cancel": "Cancel",
        "settings": "Settings",
        "success": "Update complete!",
    },
}

# get_action_name and friends are the ones Debian 12's bindings have.
warnings.filterwarnings("ignore", category=DeprecationWarning)

STATES = ("enabled", "focusable", "focused", "checkable", "checked", "editable", "showing")


def fail(text):
    print("ERROR " + text, flush=True)
    raise SystemExit(1)


def pump(seconds, done):
    """Runs the event loop until done() holds (its value) or the time is up (None)."""
    context = GLib.MainContext.default()
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        while context.pending():
            context.iteration(False)
        value = done()
        if value:
            return value
        time.sleep(0.02)
    return None


def states(acc):
    have = {s.value_nick for s in acc.get_state_set().get_states()}
    return ",".join(s for s in STATES if s in have)


def describe(acc):
    value = ""
    if "Value" in acc.get_interfaces():
        value = "%g/%g..%g" % (
            acc.get_current_value(),
            acc.get_minimum_value(),
            acc.get_maximum_value(),
        )
    labels = []
    for relation in acc.get_relation_set():
        if relation.get_relation_type() == Atspi.RelationType.LABELLED_BY:
            labels += [relation.get_target(i).get_name() for i in range(relation.get_n_targets())]
    return "|".join(
        [
            acc.get_role_name(),
            acc.get_name(),
            acc.get_description(),
            states(acc),
            value,
            ",".join(labels),
        ]
    )


def children(acc):
    return [acc.get_child_at_index(i) for i in range(acc.get_child_count())]


def print_tree(title, acc):
    print("%s %s" % (title, describe(acc)), flush=True)
    for child in children(acc):
        if child is not None:
            print("  " + describe(child), flush=True)


def application():
    desktop = Atspi.get_desktop(0)
    for app in children(desktop):
        try:
            if app is not None and app.get_name() == "Update" and app.get_child_count() > 0:
                return app
        except GLib.Error:
            continue
    return None


def window(role, text):
    """The application's top-level object of this role whose name (or, for a
    message, description) holds the text."""
    app = application()
    if app is None:
        return None
    for top in children(app):
        try:
            if top is None or top.get_role_name() != role:
                continue
            if text in top.get_name() or (role == "alert" and text in top.get_description()):
                return top
        except GLib.Error:
            continue  # it closed while it was being read
    return None


def find(parent, role, name):
    """The first object below `parent`, depth first, of this role and name."""
    for c in children(parent):
        if c is None:
            continue
        if c.get_role_name() == role and c.get_name() == name:
            return c
        found = find(c, role, name)
        if found is not None:
            return found
    return None


def child(parent, role, name):
    found = find(parent, role, name)
    if found is None:
        fail("no %s named %s" % (role, name))
    return found


def act(acc, action):
    names = [acc.get_action_name(i) for i in range(acc.get_n_actions())]
    if action not in names:
        fail("%s has no action %s (%s)" % (describe(acc), action, ",".join(names)))
    acc.do_action(names.index(action))


def main():
    language = sys.argv[1]
    command = sys.argv[sys.argv.index("--") + 1 :]
    texts = TEXTS[language]
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    program = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL)
    try:
        run(texts)
    finally:
        program.send_signal(signal.SIGTERM)
        program.wait(30)


def run(texts):
    # The window, connected, with the package the version server named.
    main_window = pump(30, lambda: window("dialog", texts["connected"]))
    if main_window is None:
        fail("no connected main window")
    update = pump(30, lambda: enabled_button(main_window, texts["update"]))
    if update is None:
        fail("the update button did not become enabled")
    print_tree("window", main_window)

    # The settings dialog first: a whole update resets the device's settings.
    act(child(main_window, "push button", texts["settings"]), "Press")
    settings = pump(30, lambda: window("dialog", texts["settings"]))
    if settings is None:
        fail("no settings dialog")
    print_tree("settings", settings)
    act(child(settings, "push button", texts["cancel"]), "Press")
    if not pump(10, lambda: window("dialog", texts["settings"]) is None):
        fail("the settings dialog stayed open")

    progress = [c for c in children(main_window) if c.get_role_name() == "progress bar"]
    if not progress:
        fail("no progress bar")
    bar = progress[0]
    seen = []

    def on_value(event):
        if event.source == bar:
            seen.append((bar.get_current_value(), bar.get_maximum_value(), bar.get_description()))

    listener = Atspi.EventListener.new(on_value)
    listener.register("object:property-change:accessible-value")

    act(update, "Press")
    provinces = pump(30, lambda: window("dialog", texts["provinces"]))
    if provinces is None:
        fail("no province dialog")
    print_tree("provinces", provinces)
    boxes = [
        c
        for c in children(provinces)
        if c.get_role_name() == "check box" and "showing" in states(c)
    ]
    if not boxes:
        fail("no province check boxes")
    first = boxes[0]
    act(first, "Toggle")
    if not pump(10, lambda: "checked" in states(first)):
        fail("the toggle action did not tick " + first.get_name())
    print("ticked " + describe(first), flush=True)
    labels = [
        c for c in children(provinces) if c.get_role_name() == "label" and "showing" in states(c)
    ]
    print("capacity " + (labels[0].get_name() if labels else ""), flush=True)
    act(child(provinces, "push button", texts["ok"]), "Press")

    box = pump(60, lambda: window("alert", texts["success"]))
    if box is None:
        fail("no success message")
    print_tree("message", box)
    printed = set()
    for value, maximum, description in seen:
        if 0 < value < maximum and (value, description) not in printed:
            printed.add((value, description))
            print("progress %g/%g|%s" % (value, maximum, description), flush=True)
    print("progress events %d" % len(seen), flush=True)
    listener.deregister("object:property-change:accessible-value")
    act(child(box, "push button", texts["ok"]), "Press")
    if not pump(10, lambda: window("alert", texts["success"]) is None):
        fail("the message stayed open")

    print("END", flush=True)


def enabled_button(parent, name):
    button = child(parent, "push button", name)
    return button if "enabled" in states(button) else None


if __name__ == "__main__":
    main()
