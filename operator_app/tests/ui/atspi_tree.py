"""Reads an application's accessibility tree from outside, over AT-SPI on
D-Bus, as a screen reader does.

    atspi_tree.py <application name> [<role>:<name>[:checked|:unchecked] ...]
                                     [dialog:<title>] [focused:<role>:<name>]

Walks the windows of the named application and prints every shown, enabled
control and every dialog without a name (one line each, "unnamed <role>"),
then every expected control that is missing ("missing <role>:<name>...").
"dialog:<title>" expects a shown dialog of that name, "<role>:<name>" any
other shown node (a group: "panel:<name>"), "focused:<role>:<name>" the
control that has the focus; only one node may say it has the focus (with
what lies inside it: a table's current cell). Exits 0
when there is no fault, 1 otherwise, 2 when the application is not on the
bus.
"""
import sys

import dbus

ACCESSIBLE = "org.a11y.atspi.Accessible"
CONTROLS = {"push button", "toggle button", "check box", "radio button", "combo box", "text", "password text",
            "entry", "spin button", "slider", "page tab", "link"}
STATE_CHECKED, STATE_FOCUSED, STATE_SENSITIVE, STATE_SHOWING = 4, 12, 24, 25


def a11y_bus():
    session = dbus.SessionBus()
    address = session.get_object("org.a11y.Bus", "/org/a11y/bus").GetAddress(dbus_interface="org.a11y.Bus")
    return dbus.bus.BusConnection(str(address))


def node(bus, ref):
    obj = bus.get_object(str(ref[0]), str(ref[1]), introspect=False)
    return dbus.Interface(obj, ACCESSIBLE), dbus.Interface(obj, "org.freedesktop.DBus.Properties")


def has(states, bit):
    return bool(states[bit // 32] & (1 << (bit % 32)))


def main():
    app_name, expected = sys.argv[1], sys.argv[2:]
    bus = a11y_bus()
    registry, _ = node(bus, ("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"))
    app = None
    for ref in registry.GetChildren():
        _, props = node(bus, ref)
        if str(props.Get(ACCESSIBLE, "Name")) == app_name:
            app = ref
    if app is None:
        print("application not on the accessibility bus:", app_name)
        return 2

    faults, found, seen = [], set(), set()
    focused, focused_keys, parents = [], [], {}
    stack = [(app, 0, None)]
    while stack:
        ref, depth, parent = stack.pop()
        key = (str(ref[0]), str(ref[1]))
        if key in seen or depth > 60:
            continue
        seen.add(key)
        parents[key] = parent
        accessible, props = node(bus, ref)
        try:
            states = accessible.GetState()
            role = str(accessible.GetRoleName())
            name = str(props.Get(ACCESSIBLE, "Name")).strip()
            children = list(accessible.GetChildren())
        except dbus.exceptions.DBusException:
            continue  # gone while being read (a page replaced)
        if ref is not app and not has(states, STATE_SHOWING):
            continue
        if role in CONTROLS and has(states, STATE_SENSITIVE):
            if not name:
                faults.append("unnamed " + role)
            found.add("%s:%s" % (role, name))
            found.add("%s:%s:%s" % (role, name, "checked" if has(states, STATE_CHECKED) else "unchecked"))
        if role == "dialog" and not name:
            faults.append("unnamed dialog")
        if name:
            found.add("%s:%s" % (role, name))
        if has(states, STATE_FOCUSED):
            found.add("focused:%s:%s" % (role, name))
            focused.append("%s:%s" % (role, name))
            focused_keys.append(key)
        for child in children:
            stack.append((child, depth + 1, key))

    def inside_focused(k):
        k = parents.get(k)
        while k is not None:
            if k in focused_keys:
                return True
            k = parents.get(k)
        return False

    outermost = [f for f, k in zip(focused, focused_keys) if not inside_focused(k)]
    if len(outermost) > 1:
        faults.append("told focused: %s" % ", ".join(sorted(outermost)))
    for e in expected:
        if e.startswith("focused:") and e not in found:
            faults.append("missing %s (the focus is on %s)" % (e, ", ".join(focused) or "nothing"))
        elif e not in found:
            name = e.split(":")[1]
            near = sorted(f for f in found if f.split(":")[1] == name and f.count(":") == 1)
            faults.append("missing %s (with that name: %s)" % (e, ", ".join(near) or "none"))
    for f in faults:
        print(f)
    print("%d nodes read" % len(seen))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
