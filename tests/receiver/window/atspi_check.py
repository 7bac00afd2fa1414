#!/usr/bin/python3
"""What a screen reader gets from the running receiver over AT-SPI: the roles, names,
descriptions and label relations of the window's controls, and a spoken notification
when the status line changes (an unusable address typed through the entry's editable
text, as assistive technology can). Run by atspi_test.sh inside a session bus.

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
    return line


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
    chooser = one("combo box")
    if chooser:
        expect([n.get_name() for n in relations(chooser, Atspi.RelationType.LABELLED_BY)] == [t["T1066"]],
               "the chooser is labelled by its caption")
    status = one("status bar", t["T1050"])
    one("separator")
    expect(not [n for _, n in nodes if n.get_role_name() == "filler" and n.get_name() == "" and n.get_child_count() == 0
                and n.get_state_set().contains(Atspi.StateType.SHOWING)], "no empty filler is shown")

    # An unusable address, typed as assistive technology types: the status changes and
    # a notification shows with its text.
    events = []

    def on_event(event):
        source = event.source
        events.append((event.type, source.get_role_name(), source.get_name(), event.detail1))

    listener = Atspi.EventListener.new(on_event)
    listener.register("object:state-changed:showing")
    listener.register("object:property-change:accessible-name")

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
