#!/usr/bin/python3
"""A GTK 3 entry to type into on Wayland; argv[1] is the file it reports to.

Once the key presses waiting have been handled, it replaces the file with the
entry's text, U+001F, and the text of every key press so far (Tab as U+21E5), with U+23CE where the entry was
activated: what Return does to an entry, which a key press alone does not show. It
prints "shown" once the window is on the screen and "focus" when the entry gains the
keyboard focus (a seat without a keyboard gives none).
"""
import os
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

report = sys.argv[1]
keys = []
pending = False


def write_report():
    global pending
    pending = False
    with open(report + ".new", "w", encoding="utf-8") as out:
        out.write(entry.get_text() + "\x1f" + "".join(keys))
    os.replace(report + ".new", report)
    return False


def report_soon():
    # One write for all the keys that came together, as an application would keep up.
    global pending
    if not pending:
        pending = True
        GLib.idle_add(write_report, priority=GLib.PRIORITY_LOW)


def on_activate(_entry):
    keys.append("\u23ce")
    report_soon()


def on_key(_entry, event):
    if event.keyval in (Gdk.KEY_Tab, Gdk.KEY_ISO_Left_Tab):
        keys.append("\u21e5")
        report_soon()
        return True  # keep the focus here
    if event.keyval not in (Gdk.KEY_Return, Gdk.KEY_KP_Enter):  # "activate" tells
        code_point = Gdk.keyval_to_unicode(event.keyval)
        if code_point:
            keys.append(chr(code_point))
    report_soon()  # once the entry has taken the key
    return False


def on_focus(*_):
    sys.stdout.write("focus\n")
    sys.stdout.flush()
    return False


window = Gtk.Window(title="vantorel gtk target")
window.set_default_size(600, 60)
entry = Gtk.Entry()
entry.set_max_length(0)
entry.connect("key-press-event", on_key)
entry.connect("activate", on_activate)
entry.connect("focus-in-event", on_focus)
window.add(entry)
window.connect("destroy", Gtk.main_quit)
window.connect("map-event", lambda *_: (sys.stdout.write("shown\n"), sys.stdout.flush(), False)[-1])
window.show_all()
entry.grab_focus()
Gtk.main()
