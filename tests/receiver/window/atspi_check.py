#!/usr/bin/python3
"""What a screen reader gets from the running receiver over AT-SPI: the roles, names,
descriptions and label relations of the window's controls, the titles as headings, no
control claiming to control another; the suffix chooser named by its caption with its
choice as its text, and each new choice told as a text change and as the focus moving
to the chosen entry (which a screen reader speaks); focus moves that show
nothing new; and a spoken notification when the status line changes (an unusable
address typed through the entry's editable text, as assistive technology can). Run by
atspi_test.sh inside a session bus.

    atspi_check.py <English catalog (.po)>
"""
import re
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402


def catalog(path):
    texts = {}
    for msgid, msgstr in re.findall(r'^msgid "(T\d{4})"\nmsgstr "(.*)"$', open(path, encoding="utf-8").read(), re.M):
        texts[msgid] = msgstr.replace('\\"', '"')
    return texts


def children(node):
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield child


def walk(node, depth=0):
    yield depth, node
    for child in children(node):
        yield from walk(child, depth + 1)


def relations(node, kind):
    found = []
    for relation in node.get_relation_set() or []:
        if relation.get_relation_type() == kind:
            found += [relation.get_target(i) for i in range(relation.get_n_targets())]
    return found


def describe(node):
    line = f"{node.get_role_name()} {node.get_name()!r}"
    if node.get_description():
        line += f" — {node.get_description()!r}"
    for target in relations(node, Atspi.RelationType.LABELLED_BY):
        line += f" [labelled by {target.get_name()!r}]"
    for target in relations(node, Atspi.RelationType.CONTROLLER_FOR):
        line += f" [controller for {target.get_role_name()} {target.get_name()!r}]"
    return line


def shown_text(node):
    try:
        return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))
    except GLib.Error:
        return None


def find_application(name, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        desktop = Atspi.get_desktop(0)
        for application in children(desktop):
            if application.get_name() == name:
                return application
        time.sleep(0.2)
    return None


def main():
    t = catalog(sys.argv[1])
    failures = []

    def expect(condition, message):
        if not condition:
            failures.append(message)

    application = find_application("vantorel-receiver")
    if application is None:
        print("the receiver never appeared on the accessibility bus")
        return 1
    nodes = list(walk(application))
    for depth, node in nodes:
        print("  " * depth + describe(node))

    def one(role, name=None):
        found = [n for _, n in nodes if n.get_role_name() == role and (name is None or n.get_name() == name)]
        expect(len(found) == 1, f"one {role} {name!r}, found {len(found)}")
        return found[0] if found else None

    address = t["T1055"].replace("{computer}", "Mac")
    one("frame")
    code = one("image", t["T1072"])
    if code:
        port = t["T1056"].split("{value}")[0]
        expect(code.get_description().startswith(address + " 192.0.2.10 " + port), "the code's description")
    entry = one("text")
    if entry:
        expect(entry.get_name() == address, "the entry is named by its caption")
        expect([n.get_name() for n in relations(entry, Atspi.RelationType.LABELLED_BY)] == [address],
               "the entry is labelled by its caption")
    one("push button", t["T1059"])
    one("push button", "Help")
    one("heading", t["T0002"])
    one("heading", t["T1051"])
    chooser = one("combo box")
    if chooser:
        expect([n.get_name() for n in relations(chooser, Atspi.RelationType.LABELLED_BY)] == [t["T1066"]],
               "the chooser is labelled by its caption")
        expect(chooser.get_name() == t["T1066"], "the chooser is named by its caption, not by its value")
        expect(shown_text(chooser) == t["T1053"], f"the chooser's text is its choice: {shown_text(chooser)!r}")
    # A scroll bar does control the view it scrolls; no other control controls anything.
    controlling = [describe(n) for _, n in nodes
                   if n.get_role_name() != "scroll bar" and relations(n, Atspi.RelationType.CONTROLLER_FOR)]
    expect(not controlling, f"no control claims to control another: {controlling}")
    status = one("status bar", t["T1050"])
    one("separator")
    expect(not [n for _, n in nodes if n.get_role_name() == "filler" and n.get_name() == "" and n.get_child_count() == 0
                and n.get_state_set().contains(Atspi.StateType.SHOWING)], "no empty filler is shown")

    # An unusable address, typed as assistive technology types: the status changes and
    # a notification shows with its text.
    events = []

    def on_event(event):
        source = event.source
        text = event.any_data if isinstance(event.any_data, str) else None
        events.append((event.type, source.get_role_name(), source.get_name(), event.detail1, text))

    listener = Atspi.EventListener.new(on_event)
    listener.register("object:state-changed:showing")
    listener.register("object:property-change:accessible-name")
    listener.register("object:text-changed:insert")
    listener.register("object:state-changed:focused")

    # Focus moves from control to control, as Tab makes them, then a new choice in the
    # chooser, by the keyboard.
    button = one("push button", t["T1059"])
    help_button = one("push button", "Help")

    def move_focus():
        for node in (entry, chooser, help_button, chooser):
            if node:
                Atspi.Component.grab_focus(node)
        GLib.timeout_add(700, choose)
        return False

    def choose():
        events.append(("focus moves done",))
        Atspi.generate_keyboard_event(0xFF54, None, Atspi.KeySynthType.PRESSRELEASE | Atspi.KeySynthType.SYM)  # Down
        GLib.timeout_add(700, lambda: Atspi.event_quit() and False)
        return False

    if entry and chooser and help_button and button:
        GLib.idle_add(move_focus)
        Atspi.event_main()
    moves = events[:events.index(("focus moves done",))] if ("focus moves done",) in events else events
    after = events[len(moves) + 1:]
    for event in events:
        print("event", event)
    shown = [e for e in moves if e[0] == "object:state-changed:showing"]
    expect(not shown, f"focus moves show nothing new: {shown}")
    if chooser:
        expect(shown_text(chooser) == "Enter", f"Down chose Enter: {shown_text(chooser)!r}")
        told = [e for e in after if e[0] == "object:text-changed:insert" and e[1] == "combo box"
                and e[2] == t["T1066"] and e[4] == "Enter"]
        expect(len(told) == 1, f"the new choice is told once as the chooser's text: {after}")
        # What a screen reader speaks: the focus moving to the chosen entry.
        focused = [e for e in after if e[0] == "object:state-changed:focused" and e[3] == 1]
        expect([e[1:3] for e in focused] == [("list item", "Enter")],
               f"the focus moves to the chosen entry, and nowhere else: {focused}")
    events.clear()

    def type_address():
        Atspi.EditableText.set_text_contents(entry, "127.0.0.1")
        GLib.timeout_add(1500, lambda: Atspi.event_quit() and False)
        return False

    if entry:
        GLib.idle_add(type_address)
        Atspi.event_main()
    for event in events:
        print("event", event)
    spoken = [e for e in events if e[0] == "object:state-changed:showing" and e[1] == "notification"
              and e[2] == t["T1057"] and e[3] == 1]
    expect(len(spoken) == 1, "one notification shows with the new status")
    if status:
        expect(status.get_name() == t["T1057"], "the status bar holds the new status")

    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
