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


def _accessibility_bus_address():
    """The accessibility bus's address, as the session bus's org.a11y.Bus
    gives it ("" while it has none)."""
    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    reply = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                              None, GLib.VariantType.new("(s)"), Gio.DBusCallFlags.NONE, 5000, None)
    return reply.unpack()[0]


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
        deadline = time.monotonic() + timeout
        while True:
            try:
                if _accessibility_bus_address():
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


class _Node:
    """One control as a walk of the tree saw it."""

    __slots__ = ("bus", "path", "indices", "role", "name")

    def __init__(self, bus, path, indices):
        self.bus = bus
        self.path = path
        # Child indices from the desktop down: the first is the application.
        self.indices = indices
        self.role = ""
        self.name = ""

    @property
    def depth(self):
        return len(self.indices) - 1


class _TreeReader:
    """Reads the whole accessibility tree a level at a time, every question of
    a level sent before the first answer is awaited.

    Asked one control after another (pyatspi's way), a tree of a few hundred
    controls takes over a thousand round trips through the bus, each waiting
    for the program and the bus daemon to be scheduled: seconds on a loaded
    machine, longer than a notice stays on screen. Sent level by level, a walk
    waits for as many round trips as the tree is deep."""

    _REGISTRY = ("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root")
    _ACCESSIBLE = "org.a11y.atspi.Accessible"
    CALL_TIMEOUT_MS = 10000

    def __init__(self):
        self._connection = None
        self._context = GLib.MainContext.new()

    def _bus(self):
        if self._connection is None or self._connection.is_closed():
            self._connection = Gio.DBusConnection.new_for_address_sync(
                _accessibility_bus_address(),
                Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
                None, None)
        return self._connection

    def _ask(self, calls):
        """Sends every call, then waits for every answer: a list of unpacked
        replies in the calls' order, None where a call failed (a control
        gone meanwhile, a program that quit)."""
        answers = [None] * len(calls)
        if not calls:
            return answers
        connection = self._bus()
        pending = [len(calls)]

        def done(source, result, index):
            try:
                answers[index] = source.call_finish(result).unpack()
            except GLib.Error:
                answers[index] = None
            pending[0] -= 1

        self._context.push_thread_default()
        try:
            for index, (bus, path, interface, method, args) in enumerate(calls):
                connection.call(bus, path, interface, method, args, None, Gio.DBusCallFlags.NONE,
                                self.CALL_TIMEOUT_MS, None, done, index)
        finally:
            self._context.pop_thread_default()
        while pending[0] > 0:
            self._context.iteration(True)
        return answers

    def walk(self, app_name=None):
        """Every control of the applications (those named app_name, or all),
        in document order: a control before its children, children in order."""
        apps = self._ask([self._REGISTRY + (self._ACCESSIBLE, "GetChildren", None)])[0]
        level = [_Node(bus, path, [i]) for i, (bus, path) in enumerate(apps[0] if apps else [])]
        nodes = []
        while level:
            questions = []
            for node in level:
                questions.append((node.bus, node.path, self._ACCESSIBLE, "GetRole", None))
                questions.append((node.bus, node.path, "org.freedesktop.DBus.Properties", "Get",
                                  GLib.Variant("(ss)", (self._ACCESSIBLE, "Name"))))
                questions.append((node.bus, node.path, self._ACCESSIBLE, "GetChildren", None))
            answers = self._ask(questions)
            next_level = []
            for i, node in enumerate(level):
                role, name, children = answers[3 * i:3 * i + 3]
                if role is None or name is None or children is None:
                    continue
                node.role = self._role_name(role[0])
                node.name = name[0] or ""
                if node.depth == 0 and app_name is not None and node.name != app_name:
                    continue
                nodes.append(node)
                next_level.extend(_Node(bus, path, node.indices + [k])
                                  for k, (bus, path) in enumerate(children[0]))
            level = next_level
        nodes.sort(key=lambda node: node.indices)
        return nodes

    @staticmethod
    def _role_name(role):
        # pyatspi's own names ("push button"), so that callers name roles one way.
        try:
            return Atspi.role_get_name(Atspi.Role(role)) or ""
        except ValueError:
            return ""

    def actions(self, nodes):
        """The action names of each node (empty where it offers none; None
        where the node has gone since the walk, as a notice that timed out
        does), all asked at once."""
        answers = self._ask([(node.bus, node.path, "org.a11y.atspi.Action", "GetActions", None) for node in nodes])
        failed = [i for i, answer in enumerate(answers) if answer is None]
        still = self._ask([(nodes[i].bus, nodes[i].path, self._ACCESSIBLE, "GetRole", None) for i in failed])
        result = [[entry[0] for entry in answer[0]] if answer is not None else [] for answer in answers]
        for i, role in zip(failed, still):
            if role is None:
                result[i] = None
        return result

    def texts(self, nodes):
        """Everything each node tells the bus as text: its description, its
        text interface's whole text, its value and its attributes (the name
        and role are the walk's); an empty string (or {}) where it has none."""
        properties = "org.freedesktop.DBus.Properties"
        questions = []
        for node in nodes:
            questions.append((node.bus, node.path, properties, "Get",
                              GLib.Variant("(ss)", (self._ACCESSIBLE, "Description"))))
            questions.append((node.bus, node.path, "org.a11y.atspi.Text", "GetText",
                              GLib.Variant("(ii)", (0, -1))))
            questions.append((node.bus, node.path, properties, "Get",
                              GLib.Variant("(ss)", ("org.a11y.atspi.Value", "CurrentValue"))))
            questions.append((node.bus, node.path, self._ACCESSIBLE, "GetAttributes", None))
        answers = self._ask(questions)
        result = []
        for i, node in enumerate(nodes):
            description, text, value, attributes = answers[4 * i:4 * i + 4]
            result.append({
                "depth": node.depth,
                "role": node.role,
                "name": node.name,
                "description": (description[0] if description else "") or "",
                "text": (text[0] if text else "") or "",
                "value": "" if value is None else str(value[0]),
                "attributes": dict(attributes[0]) if attributes else {},
            })
        return result

    def showing(self, nodes):
        """The nodes that are showing and visible."""
        bits = (int(Atspi.StateType.SHOWING), int(Atspi.StateType.VISIBLE))
        answers = self._ask([(node.bus, node.path, self._ACCESSIBLE, "GetState", None) for node in nodes])
        result = set()
        for node, answer in zip(nodes, answers):
            if answer is None:
                continue
            words = answer[0]
            if all(bit // 32 < len(words) and words[bit // 32] & (1 << (bit % 32)) for bit in bits):
                result.add(node)
        return result


class Driver:
    """Finds, reads and works the controls of the programs on the display."""

    def __init__(self, app=None):
        # app: the accessible name of the application to look in (Qt uses
        # the application name); None looks in every application.
        self.app = app
        self._bus = _TreeReader()
        # libatspi gives a program 0.8 s to answer each question once it has
        # run for 15 s. A program drawing a new window on a loaded machine
        # can take longer, and a control read in that moment would count as
        # failed; the programs driven here never answer from a nested event
        # loop, so a long wait costs nothing when all is well.
        Atspi.set_timeout(_TreeReader.CALL_TIMEOUT_MS, _TreeReader.CALL_TIMEOUT_MS)

    # -- finding --------------------------------------------------------

    @staticmethod
    def _name_matches(actual, name, match):
        if name is None:
            return True
        actual = actual or ""
        if match == "exact":
            return actual == name
        if match == "contains":
            return name in actual
        if match == "regex":
            return re.search(name, actual) is not None
        raise DriverError("unknown match %r" % match)

    def _matching(self, role, name, match, showing):
        """The nodes of a fresh walk that match, in document order."""
        if name is not None:
            # A bad pattern is the caller's error, not a control not found.
            self._name_matches("", name, match)
        nodes = [node for node in self._bus.walk(self.app)
                 if node.depth > 0 and (role is None or node.role == role)
                 and self._name_matches(node.name, name, match)]
        if showing:
            shown = self._bus.showing(nodes)
            nodes = [node for node in nodes if node in shown]
        return nodes

    def find_all(self, role=None, name=None, match="exact", showing=True):
        found = (self._resolve(node) for node in self._matching(role, name, match, showing))
        return [acc for acc in found if acc is not None]

    @staticmethod
    def _resolve(node):
        """The pyatspi object of a node of the last walk, reached by the same
        child indices from its application down, as long as it is still the
        very object the walk saw."""
        try:
            desktop = pyatspi.Registry.getDesktop(0)
            acc = None
            for i in range(desktop.childCount):
                app = desktop.getChildAtIndex(i)
                if app is not None and app.app is not None and app.app.bus_name == node.bus:
                    acc = app
                    break
            if acc is None:
                return None
            # Names and states change while the program runs; read them anew.
            acc.clear_cache()
            for index in node.indices[1:]:
                acc = acc.getChildAtIndex(index)
                if acc is None:
                    return None
            if acc.path != node.path:
                return None
        except GLib.Error:
            return None
        return acc

    def find(self, role=None, name=None, match="exact", timeout=10.0, showing=True, read=None):
        """The first control that matches; with read, what read(control)
        returns, the control looked for again while reading it fails (it
        went away, or its program did not answer in time)."""
        deadline = time.monotonic() + timeout
        while True:
            # The first that is still there: each costs a round trip per level.
            acc = next((acc for acc in map(self._resolve, self._matching(role, name, match, showing))
                        if acc is not None), None)
            if acc is not None:
                if read is None:
                    return acc
                try:
                    return read(acc)
                except GLib.Error:
                    if time.monotonic() > deadline:
                        raise
            if time.monotonic() > deadline:
                raise DriverError("no %s named %r (%s) within %.1f s"
                                  % (role or "control", name, match, timeout))
            time.sleep(POLL_SECONDS)

    def wait_gone(self, role=None, name=None, match="exact", timeout=10.0):
        deadline = time.monotonic() + timeout
        while self._matching(role, name, match, True):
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

    # Roles that a person presses: what a screen reader offers to activate.
    PRESS_ROLES = ("push button", "toggle button", "check box", "radio button", "link", "menu item",
                   "check menu item", "radio menu item", "page tab", "switch")
    # Roles whose children are the entries of one list.
    LIST_ROLES = ("list", "list box", "table", "tree", "tree table", "page tab list", "menu")

    def pressables(self):
        """Every showing control whose role takes a press, in document order:
        its role, name and actions, the window it is in and the list it is an
        entry of (empty when none), from one walk of the tree."""
        nodes = self._bus.walk(self.app)
        shown = self._bus.showing(nodes)
        by_indices = {tuple(node.indices): node for node in nodes}
        picked = [node for node in nodes if node.depth > 0 and node.role in self.PRESS_ROLES and node in shown]
        result = []
        for node, actions in zip(picked, self._bus.actions(picked)):
            if actions is None:
                continue
            window = by_indices.get(tuple(node.indices[:2]))
            group = ""
            for depth in range(len(node.indices) - 1, 2, -1):
                above = by_indices.get(tuple(node.indices[:depth]))
                if above is not None and above.role in self.LIST_ROLES:
                    group = "%s %r at %s" % (above.role, above.name, ".".join(map(str, above.indices)))
                    break
            result.append({"role": node.role, "name": node.name, "actions": actions,
                           "window": "%s %r" % (window.role, window.name) if window else "",
                           "list": group})
        return result

    def names(self, role=None):
        return [acc.name or "" for acc in self.find_all(role)]

    def tree(self):
        """Every control as role, name and depth, those not shown marked: for
        failure reports."""
        nodes = self._bus.walk(self.app)
        shown = self._bus.showing(nodes)
        return "\n".join("%s%s %r%s" % ("  " * node.depth, node.role, node.name,
                                         "" if node.depth == 0 or node in shown else " (hidden)")
                         for node in nodes)

    def texts(self):
        """Every control of the application, shown or not, with every text it
        tells the bus (name, description, text, value, attributes): what any
        program of the session can read of it."""
        return self._bus.texts(self._bus.walk(self.app))

    # -- listening ------------------------------------------------------

    def listen(self, kinds=("object:text-changed",)):
        """From now on, keeps the events of those kinds that the programs
        send (a screen reader's way of following what is typed)."""
        if not hasattr(self, "_events"):
            self._events = []
            self._listening = set()
        for kind in kinds:
            if kind not in self._listening:
                pyatspi.Registry.registerEventListener(self._keep, kind)
                self._listening.add(kind)

    def _keep(self, event):
        try:
            source = event.source
            role = source.getRoleName() if source is not None else ""
            name = (source.name or "") if source is not None else ""
        except GLib.Error:
            role, name = "", ""
        data = event.any_data
        self._events.append({"type": event.type, "role": role, "name": name,
                             "detail1": event.detail1, "detail2": event.detail2,
                             "data": data if isinstance(data, str) else str(data)})

    def events(self, settle=0.5):
        """The events kept since the last call, after `settle` seconds of
        taking in what arrives."""
        if not hasattr(self, "_events"):
            raise DriverError("not listening")
        context = GLib.MainContext.default()
        deadline = time.monotonic() + settle
        while time.monotonic() < deadline:
            while context.pending():
                context.iteration(False)
            time.sleep(POLL_SECONDS / 2)
        kept, self._events = self._events, []
        return kept

    # -- acting ---------------------------------------------------------

    def press(self, role, name, match="exact", timeout=10.0):
        """Runs the control's press action, as a screen reader would."""
        acc, actions = self.find(role, name, match, timeout, read=lambda acc: (acc, self.actions_of(acc)))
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
        x, y, w, h = self.find(role, name, match, timeout, read=self.extents)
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
        return driver.find(role, name, match, timeout, read=Driver.describe)
    if command == "findAll":
        return [Driver.describe(acc) for acc in driver.find_all(role, name, match)]
    if command == "pressables":
        return driver.pressables()
    if command == "waitGone":
        driver.wait_gone(role, name, match, timeout)
        return None
    if command == "read":
        return driver.find(role, name, match, timeout, read=Driver.text_of)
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
    if command == "texts":
        return driver.texts()
    if command == "listen":
        driver.listen(tuple(request.get("kinds", ["object:text-changed"])))
        return None
    if command == "events":
        return driver.events(float(request.get("settle", 0.5)))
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
