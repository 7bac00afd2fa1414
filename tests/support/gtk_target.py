#!/usr/bin/python3
"""A GTK 3 text view to type into; speaks the type target's protocol on stdout.

Prints "ready <window id>" once shown and "focus" whenever the view gains the
keyboard focus. On F12 it prints the view's text, a NUL, the text of every key
press in order (Return as "\\n", Tab as "\\t"), a NUL, and quits. GTK names its
_NET_WM_PID and answers _NET_WM_PING.
"""
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GdkX11, Gtk  # noqa: E402,F401  GdkX11 gives get_xid

keys = []


def out(data):
    sys.stdout.buffer.write(data)
    sys.stdout.buffer.flush()


def on_key(view, event):
    if event.keyval == Gdk.KEY_F12:
        buffer = view.get_buffer()
        field = buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), True)
        out(field.encode("utf-8") + b"\0" + "".join(keys).encode("utf-8") + b"\0")
        Gtk.main_quit()
        return True
    if event.keyval in (Gdk.KEY_Return, Gdk.KEY_KP_Enter):
        keys.append("\n")
    elif event.keyval == Gdk.KEY_Tab:
        keys.append("\t")
    else:
        code_point = Gdk.keyval_to_unicode(event.keyval)
        if code_point:
            keys.append(chr(code_point))
    return False


window = Gtk.Window(title="vantorel gtk target")
window.set_default_size(600, 200)
view = Gtk.TextView()
view.connect("key-press-event", on_key)
view.connect("focus-in-event", lambda *_: out(b"focus\n") or False)
window.add(view)
window.connect("destroy", Gtk.main_quit)
window.show_all()
view.grab_focus()
out(("ready %d\n" % window.get_window().get_xid()).encode())
Gtk.main()
