#!/usr/bin/python3
"""An xterm to type into, its terminal in raw mode; speaks the type target's
protocol on stdout.

Starts xterm with this script inside (--inside FIFO), which puts the terminal in
raw mode, asks xterm to report focus changes, and passes what it reads through the
FIFO: "ready <window id>", "focus" on every focus report, and on F12 the bytes
typed (Return as "\\n"), a NUL, the same again, a NUL. xterm names its
_NET_WM_PID but answers no _NET_WM_PING.
"""
import os
import re
import subprocess
import sys
import tempfile
import termios
import tty

FOCUS_IN = b"\x1b[I"
FOCUS_OUT = b"\x1b[O"
F12 = re.compile(rb"\x1b\[24(;[0-9]+)?~")  # with modifiers too: a Shift Lock may be on


def inside(fifo_path):
    with open(fifo_path, "wb", buffering=0) as fifo:
        tty.setraw(sys.stdin.fileno(), termios.TCSANOW)
        attributes = termios.tcgetattr(sys.stdin.fileno())
        attributes[3] &= ~termios.ECHO
        termios.tcsetattr(sys.stdin.fileno(), termios.TCSANOW, attributes)
        os.write(sys.stdout.fileno(), b"\x1b[?1004h")  # report focus in and out
        fifo.write(("ready %s\n" % os.environ["WINDOWID"]).encode())
        # xterm reports only changes; the window manager gives a new window the focus,
        # and the tests check that the window is active besides.
        fifo.write(b"focus\n")
        data = b""
        while True:
            data += os.read(sys.stdin.fileno(), 65536)
            while FOCUS_IN in data or FOCUS_OUT in data:
                if FOCUS_IN in data:
                    fifo.write(b"focus\n")
                data = data.replace(FOCUS_IN, b"", 1) if FOCUS_IN in data else data.replace(FOCUS_OUT, b"", 1)
            request = F12.search(data)
            if request:
                typed = data[: request.start()].replace(b"\r", b"\n")
                fifo.write(typed + b"\0" + typed + b"\0")
                return


def outside():
    directory = tempfile.mkdtemp()
    fifo_path = os.path.join(directory, "typed")
    os.mkfifo(fifo_path)
    environment = dict(os.environ, LC_ALL="C.UTF-8")
    terminal = subprocess.Popen(
        ["xterm", "-u8", "-title", "vantorel xterm target", "-e", sys.executable, os.path.abspath(__file__),
         "--inside", fifo_path],
        env=environment, stderr=subprocess.DEVNULL)
    try:
        with open(fifo_path, "rb", buffering=0) as fifo:
            while True:
                chunk = fifo.read(65536)
                if not chunk:
                    break
                sys.stdout.buffer.write(chunk)
                sys.stdout.buffer.flush()
    finally:
        # The script inside has ended, and xterm ends with it. No SIGTERM: xterm's
        # handler for it can deadlock (seen: stuck on a lock inside the handler, the
        # test waiting for us for ever), so one that lingers is killed outright.
        try:
            terminal.wait(timeout=10)
        except subprocess.TimeoutExpired:
            terminal.kill()
            terminal.wait()
        os.unlink(fifo_path)
        os.rmdir(directory)


if __name__ == "__main__":
    if sys.argv[1:2] == ["--inside"]:
        inside(sys.argv[2])
    else:
        outside()
