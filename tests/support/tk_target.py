#!/usr/bin/python3
"""A Tk text widget to type into; speaks the type target's protocol on stdout.

Prints "ready <window id>" once shown and "focus" whenever the widget gains the
keyboard focus. On F12 it prints the widget's text, a NUL, the text of every key
press in order (Return as "\\n"), a NUL, and quits. Tk names no _NET_WM_PID and
answers no _NET_WM_PING.

  --slow   sleeps 20 ms in every key press, as a busy client would
"""
import sys
import time
import tkinter

slow = "--slow" in sys.argv[1:]
root = tkinter.Tk()
root.title("vantorel tk target")
text = tkinter.Text(root, width=60, height=10)
text.pack()
keys = []


def out(data):
    sys.stdout.buffer.write(data)
    sys.stdout.buffer.flush()


def on_key(event):
    if event.keysym == "F12":
        field = text.get("1.0", "end-1c")
        out(field.encode("utf-8", "surrogatepass") + b"\0" + "".join(keys).encode("utf-8", "surrogatepass") + b"\0")
        root.destroy()
        return "break"
    if slow:
        time.sleep(0.02)
    keys.append("\n" if event.char == "\r" else event.char)
    return None


text.bind("<KeyPress>", on_key)
text.bind("<FocusIn>", lambda event: out(b"focus\n"))
root.update()
text.focus_set()
out(("ready %d\n" % root.winfo_id()).encode())  # inside the wrapper the window manager manages
root.mainloop()
