#!/usr/bin/python3
"""Drives a running Qt program the way a person would, through what it tells
the accessibility bus: controls are found by role and accessible name, pressed
through their accessibility action or clicked and typed into with xdotool.

The program under test must run with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 on the
same session bus and display as the driver. The driver brings up what that
needs on a bare test display: the accessibility bus (at-spi-bus-launcher,
started through the session bus) and a window manager (openbox), so that
windows take the keyboard focus when clicked.

Use it as a module from Python:

    with Desktop() as desktop:
        ui = Driver(app="Norvik Tessel")
        ui.press("push button", "Cancel")

or as a process that a test in another language talks to (serve()): one JSON
request per line on standard input, one JSON answer per line on standard
output, "ready" first. See NRUiDriver.h for the C++ side.

Roles are AT-SPI role names as pyatspi spells them ("push button", "label",
"text", "frame", "dialog", ...).
"""

import json
import os
import re
import shutil
import subprocess
import sys
import time

import pyatspi
from gi.repository import Atspi, Gio, GLib

# How often a wait looks at the tree again.
POLL_SECONDS = 0.1


class DriverError(Exception):
    pass


class Desktop:
    """The accessibility bus and the window manager of one test display."""

    def __init__(self, window_manager=True):
        self._window_manager = window_manager
        self._openbox = None

    def start(self, timeout=20.0):
        if not os.environ.get("DISPLAY"):
            raise DriverError("no DISPLAY")
        self._start_accessibility_bus(timeout)
        if self._window_manager and not self._window_manager_running():
            if not shutil.which("openbox"):
                raise DriverError("openbox is not installed")
            self._openbox = subprocess.Popen(
                ["openbox", "--sm-disable"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + timeout
            while not self._window_manager_running():
                if self._openbox.poll() is not None:
                    raise DriverError("openbox exited with %d" % self._openbox.returncode)
                if time.monotonic() > deadline:
                    raise DriverError("openbox did not take the display")
                time.sleep(POLL_SECONDS)
        return self

    def stop(self):
        if self._openbox and self._openbox.poll() is None:
            self._openbox.terminate()
            try:
                self._openbox.wait(5)
            except subprocess.TimeoutExpired:
                self._openbox.kill()
                self._openbox.wait()
        self._openbox = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    @staticmethod
    def _start_accessibility_bus(timeout):
        # Asking the session bus for org.a11y.Bus starts at-spi-bus-launcher,
        # which owns the accessibility bus for the rest of the session.
        session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        deadline = time.monotonic() + timeout
        while True:
            try:
                reply = session.call_sync(
                    "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                    None, GLib.VariantType.new("(s)"), Gio.DBusCallFlags.NONE, 5000, None)
                if reply.unpack()[0]:
                    return
            except GLib.Error as error:
                if time.monotonic() > deadline:
                    raise DriverError("no accessibility bus: %s" % error.message)
            time.sleep(POLL_SECONDS)

    @staticmethod
    def _window_manager_running():
        # A window manager announces itself on the root window.
        result = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        return result.returncode == 0 and "window id #" in result.stdout


class Driver:
    """Finds, reads and works the controls of the programs on the display."""

    def __init__(self, app=None):
        # app: the accessible name of the application to look in (Qt uses
        # the application name); None looks in every application.
        self.app = app

    # -- finding --------------------------------------------------------

    def _applications(self):
        desktop = pyatspi.Registry.getDesktop(0)
        apps = []
        for i in range(desktop.childCount):
            try:
                app = desktop.getChildAtIndex(i)
            except GLib.Error:
                continue
            if app is None:
                continue
            if self.app is not None and app.name != self.app:
                continue
            # Names and states change while the program runs; read them anew.
            app.clear_cache()
            apps.append(app)
        return apps

    @staticmethod
    def _matches(acc, role, name, match):
        try:
            if role is not None and acc.getRoleName() != role:
                return False
            if name is None:
                return True
            actual = acc.name or ""
        except GLib.Error:
            return False
        if match == "exact":
            return actual == name
        if match == "contains":
            return name in actual
        if match == "regex":
            return re.search(name, actual) is not None
        raise DriverError("unknown match %r" % match)

    @staticmethod
    def _showing(acc):
        try:
            states = acc.getState()
            return states.contains(pyatspi.STATE_SHOWING) and states.contains(pyatspi.STATE_VISIBLE)
        except GLib.Error:
            return False

    def find_all(self, role=None, name=None, match="exact", showing=True):
        found = []
        for app in self._applications():
            stack = [app]
            while stack:
                acc = stack.pop()
                if acc is not app and self._matches(acc, role, name, match):
                    if not showing or self._showing(acc):
                        found.append(acc)
                try:
                    count = acc.childCount
                except GLib.Error:
                    continue
                for i in range(count - 1, -1, -1):
                    try:
                        child = acc.getChildAtIndex(i)
                    except GLib.Error:
                        continue
                    if child is not None:
                        stack.append(child)
        return found

    def find(self, role=None, name=None, match="exact", timeout=10.0, showing=True):
        deadline = time.monotonic() + timeout
        while True:
            found = self.find_all(role, name, match, showing)
            if found:
                return found[0]
            if time.monotonic() > deadline:
                raise DriverError("no %s named %r (%s) within %.1f s"
                                  % (role or "control", name, match, timeout))
            time.sleep(POLL_SECONDS)

    def wait_gone(self, role=None, name=None, match="exact", timeout=10.0):
        deadline = time.monotonic() + timeout
        while self.find_all(role, name, match):
            if time.monotonic() > deadline:
                raise DriverError("%s named %r still shown after %.1f s" % (role or "control", name, timeout))
            time.sleep(POLL_SECONDS)

    # -- reading --------------------------------------------------------

    @staticmethod
    def describe(acc):
        x, y, w, h = Driver.extents(acc)
        states = acc.getState()
        return {
            "role": acc.getRoleName(),
            "name": acc.name or "",
            "description": acc.description or "",
            "text": Driver.text_of(acc),
            "x": x, "y": y, "width": w, "height": h,
            "focused": states.contains(pyatspi.STATE_FOCUSED),
            "enabled": states.contains(pyatspi.STATE_ENABLED),
            "checked": states.contains(pyatspi.STATE_CHECKED),
            "actions": Driver.actions_of(acc),
        }

    @staticmethod
    def text_of(acc):
        """What the control shows: a field's text, else its accessible name."""
        try:
            text = acc.queryText()
        except NotImplementedError:
            return acc.name or ""
        return text.getText(0, text.characterCount) or acc.name or ""

    @staticmethod
    def actions_of(acc):
        try:
            action = acc.queryAction()
        except NotImplementedError:
            return []
        return [action.getName(i) for i in range(action.nActions)]

    @staticmethod
    def extents(acc):
        try:
            component = acc.queryComponent()
        except NotImplementedError:
            return (0, 0, 0, 0)
        box = component.getExtents(pyatspi.DESKTOP_COORDS)
        return (box.x, box.y, box.width, box.height)

    def names(self, role=None):
        return [acc.name or "" for acc in self.find_all(role)]

    def tree(self):
        """Every showing control as role, name and depth: for failure reports."""
        lines = []
        for app in self._applications():
            stack = [(app, 0)]
            while stack:
                acc, depth = stack.pop()
                try:
                    lines.append("%s%s %r" % ("  " * depth, acc.getRoleName(), acc.name or ""))
                    children = [acc.getChildAtIndex(i) for i in range(acc.childCount)]
                except GLib.Error:
                    continue
                for child in reversed(children):
                    if child is not None:
                        stack.append((child, depth + 1))
        return "\n".join(lines)

    # -- acting ---------------------------------------------------------

    def press(self, role, name, match="exact", timeout=10.0):
        """Runs the control's press action, as a screen reader would."""
        acc = self.find(role, name, match, timeout)
        actions = self.actions_of(acc)
        for wanted in ("Press", "press", "Toggle", "toggle", "click"):
            if wanted in actions:
                try:
                    acc.queryAction().doAction(actions.index(wanted))
                except GLib.Error as error:
                    # The program answers once the press has run; on a loaded
                    # machine a press that builds a whole page can outlast the
                    # bus's reply time-out. The press was delivered: what it
                    # does is for the caller's next steps to wait for.
                    if "Did not receive a reply" not in str(error):
                        raise
                return
        raise DriverError("%s %r offers no press action (actions: %s)" % (role, name, actions))

    def click(self, role, name, match="exact", timeout=10.0, button=1):
        """Moves the pointer to the middle of the control and clicks."""
        acc = self.find(role, name, match, timeout)
        x, y, w, h = self.extents(acc)
        if w <= 0 or h <= 0:
            raise DriverError("%s %r has no area on screen" % (role, name))
        self.click_at(x + w // 2, y + h // 2, button)

    @staticmethod
    def click_at(x, y, button=1):
        _xdotool("mousemove", "--sync", str(x), str(y))
        _xdotool("click", str(button))

    @staticmethod
    def move_to(x, y):
        _xdotool("mousemove", "--sync", str(x), str(y))

    @staticmethod
    def key(*keys):
        """Key presses on the focused window, xdotool names ("Return", "ctrl+a")."""
        _xdotool("key", "--clearmodifiers", *keys)

    def type_into(self, role, name, text, match="exact", timeout=10.0, replace=True):
        """Clicks the field, optionally selects what it holds, types the text."""
        self.click(role, name, match, timeout)
        if replace:
            self.key("ctrl+a")
        # Characters outside the keyboard's layout (Hangul, say) are typed on
        # a key that xdotool maps for each of them; the program needs a moment
        # to see each new mapping.
        for run in re.findall(r"[\x20-\x7e\n\t]+|[^\x20-\x7e\n\t]+", text):
            delay = "20" if run[0].isascii() else "150"
            _xdotool("type", "--clearmodifiers", "--delay", delay, "--", run)


def _xdotool(*args):
    result = subprocess.run(["xdotool", *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        raise DriverError("xdotool %s failed: %s" % (" ".join(args), result.stderr.strip()))


def _handle(driver, request):
    command = request.get("cmd")
    role = request.get("role")
    name = request.get("name")
    match = request.get("match", "exact")
    timeout = float(request.get("timeout", 10.0))
    if command == "app":
        driver.app = request.get("app")
        return None
    if command == "find":
        return Driver.describe(driver.find(role, name, match, timeout))
    if command == "findAll":
        return [Driver.describe(acc) for acc in driver.find_all(role, name, match)]
    if command == "waitGone":
        driver.wait_gone(role, name, match, timeout)
        return None
    if command == "read":
        return Driver.text_of(driver.find(role, name, match, timeout))
    if command == "press":
        driver.press(role, name, match, timeout)
        return None
    if command == "click":
        driver.click(role, name, match, timeout, int(request.get("button", 1)))
        return None
    if command == "clickAt":
        Driver.click_at(int(request["x"]), int(request["y"]), int(request.get("button", 1)))
        return None
    if command == "moveTo":
        Driver.move_to(int(request["x"]), int(request["y"]))
        return None
    if command == "key":
        Driver.key(*request["keys"])
        return None
    if command == "type":
        driver.type_into(role, name, request["text"], match, timeout, bool(request.get("replace", True)))
        return None
    if command == "tree":
        return driver.tree()
    raise DriverError("unknown command %r" % command)


def serve(stdin=sys.stdin, stdout=sys.stdout):
    """Answers requests line by line until standard input ends."""
    desktop = Desktop(window_manager=os.environ.get("NR_UI_DRIVER_NO_WM") != "1")
    try:
        desktop.start()
    except DriverError as error:
        stdout.write(json.dumps({"ready": False, "error": str(error)}) + "\n")
        stdout.flush()
        return 1
    driver = Driver()
    stdout.write(json.dumps({"ready": True}) + "\n")
    stdout.flush()
    try:
        for line in stdin:
            line = line.strip()
            if not line:
                continue
            answer = {}
            try:
                request = json.loads(line)
                answer["id"] = request.get("id")
                answer["result"] = _handle(driver, request)
                answer["ok"] = True
            except (DriverError, GLib.Error, KeyError, ValueError, NotImplementedError, re.error) as error:
                answer["ok"] = False
                answer["error"] = str(error)
            stdout.write(json.dumps(answer) + "\n")
            stdout.flush()
    finally:
        desktop.stop()
    return 0


if __name__ == "__main__":
    if sys.argv[1:] == ["--serve"]:
        sys.exit(serve())
    sys.stderr.write("usage: nr_ui_driver.py --serve\n")
    sys.exit(2)
