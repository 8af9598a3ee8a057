#!/usr/bin/env python3
"""Reads the editor's dialogs as a screen reader does, through AT-SPI, and prints their trees.

    tools/accessibility-check.sh BUILD_DIR     # runs this under Xvfb and a D-Bus session of its own

Started by that script inside the session, with the editor's path and a picture to load: it
starts the editor, prints the tree of the main dialog, loads the picture through the file dialog
(typed with xdotool, as a user would), prints the main dialog again, opens the preview with
"Create Zarvex Bitmap" and prints its tree. Fails (status 1) when a control of either dialog has
an empty name.
"""
import os
import subprocess
import sys
import time

import pyatspi

# Roles that are no controls of their own: the windows.
STRUCTURE = {"application", "frame", "dialog", "window", "filler"}


def find_app(name, timeout=20.0):
    deadline = time.time() + timeout
    while time.time() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == name:
                return app
        time.sleep(0.2)
    raise SystemExit(f"no application named {name} on the accessibility bus")


def find_window(app, title, timeout=20.0):
    deadline = time.time() + timeout
    while time.time() < deadline:
        for i in range(app.childCount):
            w = app.getChildAtIndex(i)
            if w is not None and w.name == title and w.getState().contains(pyatspi.STATE_VISIBLE):
                return w
        time.sleep(0.2)
    raise SystemExit(f"no window '{title}' appeared")


def walk(node, depth=0):
    yield depth, node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child, depth + 1)


def dump(window, label):
    """Prints the tree under window; returns the controls with an empty name."""
    print(f"--- {label}")
    unnamed = []
    for depth, node in walk(window):
        role = node.getRoleName()
        states = node.getState()
        shown = states.contains(pyatspi.STATE_SHOWING)
        description = node.description
        line = f"{'  ' * depth}[{role}] name='{node.name}'"
        if description:
            line += f" description='{description}'"
        if not shown:
            line += " (hidden)"
        print(line)
        if role not in STRUCTURE and not node.name.strip():
            unnamed.append(f"[{role}] in {label}")
    return unnamed


def control(window, role, name):
    for _, node in walk(window):
        if node.getRoleName() == role and node.name == name:
            return node
    raise SystemExit(f"no [{role}] '{name}' in '{window.name}'")


def click(node):
    """A left click in the middle of the control, with the mouse, as a user clicks."""
    ext = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    subprocess.run(["xdotool", "mousemove", str(ext.x + ext.width // 2), str(ext.y + ext.height // 2),
                    "click", "1"], check=True)


def main():
    editor, picture = sys.argv[1], sys.argv[2]
    # The accessibility bus and its registry start on this first call; a program that starts
    # before them finds no bus to register with.
    pyatspi.Registry.getDesktop(0)
    process = subprocess.Popen([editor])
    unnamed = []
    try:
        app = find_app(os.path.basename(editor))  # Qt names the application after its executable
        main_dialog = find_window(app, "Zarvex Bitmap Editor")
        time.sleep(1)
        unnamed += dump(main_dialog, "main dialog, as it first shows")

        click(control(main_dialog, "push button", "Load Source Image"))
        find_window(app, "Open")
        time.sleep(1)
        subprocess.run(["xdotool", "type", "--delay", "5", picture], check=True)
        subprocess.run(["xdotool", "key", "Return"], check=True)
        time.sleep(1.5)
        unnamed += dump(main_dialog, "main dialog, a picture loaded")

        click(control(main_dialog, "push button", "Create Zarvex Bitmap"))
        preview = find_window(app, "Save Zarvex Bitmap")
        time.sleep(1)
        unnamed += dump(preview, "preview-and-save dialog")
    finally:
        process.terminate()
        process.wait(timeout=10)
    if unnamed:
        print("controls without a name: " + ", ".join(unnamed), file=sys.stderr)
        return 1
    print("every control has a name")
    return 0


if __name__ == "__main__":
    sys.exit(main())
