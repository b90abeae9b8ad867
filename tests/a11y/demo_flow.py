#!/usr/bin/python3
"""The updater as a screen reader meets it.

Runs the real updater in the demonstration setup (scripts/demo-updater.sh,
HID route: simulated device, local firmware server with signed releases) on
its own X server (Xvfb) and accessibility bus (at-spi-bus-launcher), inside
the private session bus this script is started in (dbus-run-session), and
drives it only through AT-SPI with pyatspi, as an assistive client would:

  1. before the device is plugged in: every control named and described,
     CHECK LATEST FIRMWARE and UPDATE off, the progress bar at 0 of 0..100;
  2. connected: the state text says so, CHECK LATEST FIRMWARE is on;
  3. CHECK LATEST FIRMWARE pressed through its action: the release table
     shows its header cells by their text and a push button per release,
     named with its version and release date;
  4. "SELECT 1.2.0, ..." pressed through its action: the release downloads and
     its details are shown, UPDATE is on;
  5. UPDATE pressed through its action: the progress text reaches "Firmware
     update completed" and the progress bar 100;
  6. every change of the status texts seen on the way was announced (an
     accessible-name change event from that status bar) and the progress
     bar announced its value changes;
  7. QUIT pressed through its action ends the updater.

Usage: demo_flow.py BUILD_DIR WORK_DIR [xcb|wayland]
The window's platform is X11 (xcb, on Xvfb) unless wayland is named: then
it is Wayland itself, on weston's headless backend without XWayland and with
DISPLAY unset, and the walk checks that the updater loaded Qt's Wayland
plugin and no X11 one.
Every wait polls the tree against a deadline; nothing sleeps a fixed time.
"""

import os
import signal
import subprocess
import sys
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

ROOT = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", ".."))
APP_NAME = "vornix-updater"
STATE_DESCRIPTION = "State of the connected device"
PROGRESS_DESCRIPTION = "Progress of the current step"
# A control of the window: each must have a name and a description.
CONTROL_ROLES = {"push button", "progress bar", "table", "text", "status bar"}
# The Qt platform the updater's window runs on: "xcb" or "wayland".
PLATFORM = "xcb"
# The platform plugin each platform loads, by its library's name.
PLATFORM_PLUGINS = {"xcb": "libqxcb.so", "wayland": "libqwayland-"}


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def pump():
    """Lets pending accessibility events reach their listeners."""
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


def wait_for(what, probe, timeout=30.0, interval=0.05):
    """Polls probe() until it returns something true; fails after timeout."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        pump()
        try:
            result = probe()
            if result:
                return result
        except Exception as error:  # a node that went away mid-walk: ask again
            last_error = error
        if time.monotonic() > deadline:
            raise Failure(f"timed out waiting for {what}"
                          + (f" (last error: {last_error})" if last_error else ""))
        # The next look at the tree, after the next event or the poll interval.
        fired = []
        GLib.timeout_add(int(interval * 1000), lambda: fired.append(True) and False)
        context = GLib.MainContext.default()
        while not fired:
            context.iteration(True)


class Processes:
    """The processes this run starts, each in its own process group."""

    def __init__(self):
        self.started = []

    def start(self, args, **kwargs):
        process = subprocess.Popen(args, start_new_session=True, **kwargs)
        self.started.append(process)
        return process

    def stop_all(self):
        for process in reversed(self.started):
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for process in reversed(self.started):
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()


def start_display(processes, work):
    read_end, write_end = os.pipe()
    processes.start(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x900x24",
                     "-nolisten", "tcp"], pass_fds=(write_end,),
                    stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "xvfb.log"), "w"))
    os.close(write_end)
    number = b""
    with os.fdopen(read_end, "rb") as pipe:
        while not number.endswith(b"\n"):
            chunk = pipe.read(1)
            check(chunk, "Xvfb did not report its display")
            number += chunk
    return ":" + number.decode().strip()


def start_wayland_display(processes, work):
    """weston on its headless backend, without XWayland: returns the name of
    its socket in XDG_RUNTIME_DIR once it listens."""
    name = "wayland-a11y"
    socket = os.path.join(os.environ["XDG_RUNTIME_DIR"], name)
    weston = processes.start(["weston", "--backend=headless-backend.so", f"--socket={name}",
                              "--idle-time=0", "--width=1280", "--height=900"],
                             stdout=subprocess.DEVNULL,
                             stderr=open(os.path.join(work, "weston.log"), "w"))

    def listening():
        check(weston.poll() is None, f"weston ended early ({weston.returncode}); "
              f"see {os.path.join(work, 'weston.log')}")
        return os.path.exists(socket)

    wait_for("weston's socket", listening, timeout=20)
    return name


def check_platform(window):
    """The updater's process loaded the platform plugin asked for and no
    other one; on Wayland, it has no X11 display to fall back on."""
    pid = window.get_process_id()
    with open(f"/proc/{pid}/maps") as maps:
        libraries = {line.split()[-1].rsplit("/", 1)[-1] for line in maps
                     if "/qt6/plugins/platforms/" in line}
    wanted = PLATFORM_PLUGINS[PLATFORM]
    check(libraries and all(lib.startswith(wanted) for lib in libraries),
          f"the updater runs on {sorted(libraries)}, not {PLATFORM}")
    if PLATFORM == "wayland":
        with open(f"/proc/{pid}/environ", "rb") as environ:
            names = [entry.split(b"=", 1)[0] for entry in environ.read().split(b"\0")]
        check(b"DISPLAY" not in names, "the updater on Wayland has DISPLAY set")
    print(f"platform {PLATFORM}: {sorted(libraries)}", flush=True)


def start_accessibility_bus(processes, work):
    processes.start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                    stdout=subprocess.DEVNULL,
                    stderr=open(os.path.join(work, "at-spi-bus-launcher.log"), "w"))
    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def address():
        reply = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                  "GetAddress", None, GLib.VariantType("(s)"),
                                  Gio.DBusCallFlags.NO_AUTO_START, 1000, None)
        return reply.unpack()[0]

    return wait_for("the accessibility bus", address, timeout=20)


# --- reading the tree --------------------------------------------------------

class Node:
    def __init__(self, accessible, pyatspi):
        self.accessible = accessible
        self.role = accessible.getRoleName()
        self.name = accessible.name or ""
        self.description = accessible.description or ""
        states = accessible.getState()
        self.sensitive = states.contains(pyatspi.STATE_SENSITIVE)
        self.showing = states.contains(pyatspi.STATE_SHOWING)
        self.focusable = states.contains(pyatspi.STATE_FOCUSABLE)
        self.value = None
        self.actions = []
        interfaces = accessible.get_interfaces()
        if "Value" in interfaces:
            value = accessible.queryValue()
            self.value = (value.currentValue, value.minimumValue, value.maximumValue)
        if "Action" in interfaces:
            action = accessible.queryAction()
            self.actions = [action.getName(i) for i in range(action.nActions)]

    def __repr__(self):
        extra = f" value={self.value}" if self.value else ""
        return (f"<{self.role} {self.name!r} sensitive={self.sensitive} "
                f"showing={self.showing} actions={self.actions}{extra}>")


def read_tree(root, pyatspi):
    nodes = []

    def walk(accessible):
        nodes.append(Node(accessible, pyatspi))
        for index in range(accessible.childCount):
            child = accessible.getChildAtIndex(index)
            if child is not None:
                walk(child)

    walk(root)
    return nodes


def one(nodes, what, **wanted):
    found = [n for n in nodes if all(getattr(n, k) == v for k, v in wanted.items())]
    check(len(found) == 1, f"expected one {what} {wanted}, found {found}")
    return found[0]


def check_controls(nodes):
    """Every control has a name and a description."""
    for node in nodes:
        if node.role in CONTROL_ROLES:
            check(node.description, f"{node} has no description")
            if node.role != "status bar":  # a status bar is named by its (changing) text
                check(node.name, f"{node} has no name")


def press(node):
    check("Press" in node.actions, f"{node} has no press action")
    action = node.accessible.queryAction()
    check(action.doAction(node.actions.index("Press")), f"{node} refused its press action")


# --- the walk ----------------------------------------------------------------

def run(build, work):
    processes = Processes()
    try:
        if PLATFORM == "wayland":
            os.environ.pop("DISPLAY", None)
            os.environ["WAYLAND_DISPLAY"] = display = start_wayland_display(processes, work)
        else:
            os.environ.pop("WAYLAND_DISPLAY", None)
            os.environ["DISPLAY"] = display = start_display(processes, work)
        print(f"display {display}, accessibility bus "
              f"{start_accessibility_bus(processes, work)}", flush=True)
        # Only now: pyatspi finds the bus when it is first imported.
        import pyatspi
        walk(processes, pyatspi, build, work)
    finally:
        processes.stop_all()


def walk(processes, pyatspi, build, work):
    # Listeners first, so that the updater's bridge knows from its start that
    # someone listens and sends every change.
    announced = {}  # (role, description) -> count of name changes
    value_changes = []

    def on_name_change(event):
        try:
            key = (event.source.getRoleName(), event.source.description)
        except Exception:
            return
        announced[key] = announced.get(key, 0) + 1

    def on_value_change(event):
        try:
            if event.source.getRoleName() == "progress bar":
                value_changes.append(event.source.queryValue().currentValue)
        except Exception:
            pass

    pyatspi.Registry.registerEventListener(on_name_change,
                                           "object:property-change:accessible-name")
    pyatspi.Registry.registerEventListener(on_value_change,
                                           "object:property-change:accessible-value")

    env = dict(os.environ,
               VORNIX_DEMO_DIR=os.path.join(work, "demo"),
               VORNIX_DEMO_RATE="1048576",
               VORNIX_SIMHID_LATENCY_US="200",
               VORNIX_DEMO_PLUG_DELAY_MS="5000",
               QT_ACCESSIBILITY="1",
               QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
               QT_QPA_PLATFORM=PLATFORM)
    log = open(os.path.join(work, "updater.log"), "w")
    demo = processes.start(["bash", os.path.join(ROOT, "scripts", "demo-updater.sh"), build, "hid"],
                           env=env, stdout=log, stderr=subprocess.STDOUT)

    desktop = pyatspi.Registry.getDesktop(0)

    def find_window():
        check(demo.poll() is None, f"the demonstration ended early ({demo.returncode}); "
              f"see {log.name}")
        for app in desktop:
            if app is None or app.name != APP_NAME:
                continue
            for window in app:
                if window is not None and window.name == "Vornix Firmware Updater":
                    return window
        return None

    window = wait_for("the updater's window on the accessibility bus", find_window, timeout=60)
    check(window.getRoleName() == "frame", f"the window's role is {window.getRoleName()}")
    check_platform(window)

    seen_texts = {STATE_DESCRIPTION: [], PROGRESS_DESCRIPTION: []}

    def tree():
        nodes = read_tree(window, pyatspi)
        for description, texts in seen_texts.items():
            node = one(nodes, "status text", role="status bar", description=description)
            if not texts or texts[-1] != node.name:
                texts.append(node.name)
        return nodes

    def until(what, condition, timeout=30.0):
        def probe():
            nodes = tree()
            return nodes if condition(nodes) else None
        return wait_for(what, probe, timeout=timeout)

    def state_text(nodes):
        return one(nodes, "state text", role="status bar", description=STATE_DESCRIPTION).name

    def progress_text(nodes):
        return one(nodes, "progress text", role="status bar",
                   description=PROGRESS_DESCRIPTION).name

    def button(nodes, name):
        return one(nodes, "button", role="push button", name=name)

    def release_button(nodes, version):
        """A release's SELECT button, named with the release's version and date."""
        found = [n for n in nodes if n.role == "push button"
                 and n.name.startswith(f"SELECT {version}, ")]
        check(len(found) == 1, f"expected one SELECT button of {version}, found {found}")
        return found[0]

    # 1. Before the device is plugged in.
    nodes = until("the window's controls", lambda n: any(x.role == "push button" for x in n))
    print("phase 1 (no device):", *nodes, sep="\n  ", flush=True)
    check(state_text(nodes) == "No device connected", f"state text {state_text(nodes)!r}")
    check_controls(nodes)
    for name in ("CONTACT", "QUIT", "CHECK LATEST FIRMWARE", "UPDATE"):
        node = button(nodes, name)
        # A button that is off offers no action.
        check(("Press" in node.actions) == node.sensitive, f"{node}: press action")
        check(node.focusable, f"{node} cannot take the keyboard focus")
    check(not button(nodes, "CHECK LATEST FIRMWARE").sensitive, "CHECK is on without a device")
    check(not button(nodes, "UPDATE").sensitive, "UPDATE is on without a device")
    check(button(nodes, "QUIT").sensitive, "QUIT is off")
    bar = one(nodes, "progress bar", role="progress bar", name="Progress")
    check(bar.value == (0.0, 0.0, 100.0), f"progress bar value {bar.value}")

    # 2. Connected.
    nodes = until("the connected device", lambda n: state_text(n) == "Connected"
                  and button(n, "CHECK LATEST FIRMWARE").sensitive)
    print("phase 2 (connected):", *nodes, sep="\n  ", flush=True)
    check_controls(nodes)

    # 3. The release table.
    press(button(nodes, "CHECK LATEST FIRMWARE"))

    def table_shown(n):
        tables = [x for x in n if x.role == "table" and x.showing]
        return tables and any(x.role == "push button" and x.name.startswith("SELECT ")
                              and x.showing for x in n)

    nodes = until("the release table", table_shown)
    print("phase 3 (releases):", *nodes, sep="\n  ", flush=True)
    check_controls(nodes)
    table = one(nodes, "table", role="table", name="Releases")
    check(table.showing and table.description, f"{table}")
    cells = table.accessible.queryTable()
    check((cells.nRows, cells.nColumns) == (3, 3),
          f"table of {cells.nRows} rows and {cells.nColumns} columns")
    headers = [cells.getAccessibleAt(0, c) for c in range(2)]
    check([h.name for h in headers] == ["FIRMWARE VERSION", "RELEASE DATE"],
          f"header cells {[h.name for h in headers]}")
    check(all(h.getRoleName() == "table column header" for h in headers),
          f"header roles {[h.getRoleName() for h in headers]}")
    for version in ("1.1.0", "1.2.0"):
        node = release_button(nodes, version)
        check(node.showing and node.sensitive and node.actions == ["Press"], f"{node}")
        check(node.description, f"{node} has no description")

    # 4. A release selected and downloaded.
    press(release_button(nodes, "1.2.0"))
    nodes = until("the downloaded release",
                  lambda n: progress_text(n) == "Download Finished. Press UPDATE to start"
                  and button(n, "UPDATE").sensitive)
    print("phase 4 (downloaded):", *nodes, sep="\n  ", flush=True)
    check_controls(nodes)
    check(any(x.name == "Vornix Pad V1.2.0" and x.showing for x in nodes),
          "the details do not name the release selected")

    # 5. The update.
    press(button(nodes, "UPDATE"))
    nodes = until("the end of the update",
                  lambda n: progress_text(n) == "Firmware update completed", timeout=60)
    print("phase 5 (updated):", *nodes, sep="\n  ", flush=True)
    check_controls(nodes)
    bar = one(nodes, "progress bar", role="progress bar", name="Progress")
    check(bar.value == (100.0, 0.0, 100.0), f"progress bar value at the end {bar.value}")
    check("Updating: Do not unplug the Vornix device" in seen_texts[PROGRESS_DESCRIPTION]
          or len(value_changes) > 0, "the update was never seen under way")

    # 6. Every change seen was announced. Each change the polls saw is at
    # least one change of text, and each change of text is one event.
    for description, texts in seen_texts.items():
        changes = len(texts) - 1
        key = ("status bar", description)
        wait_for(f"{changes} announcements of {description!r} (seen: {texts})",
                 lambda: announced.get(key, 0) >= changes, timeout=10)
        print(f"{description!r}: {texts}, {announced.get(key, 0)} announced", flush=True)
    wait_for("progress bar value changes", lambda: value_changes, timeout=10)
    check(all(0.0 <= v <= 100.0 for v in value_changes), f"progress values {value_changes}")
    print(f"progress bar announced {len(value_changes)} values, last {value_changes[-1]}",
          flush=True)

    # 7. Quit through the QUIT button.
    press(button(nodes, "QUIT"))
    wait_for("the demonstration to end", lambda: demo.poll() is not None, timeout=30)
    check(demo.returncode == 0, f"the demonstration ended with {demo.returncode}")


def main():
    global PLATFORM
    if len(sys.argv) not in (3, 4) or sys.argv[3:] not in ([], ["xcb"], ["wayland"]):
        print(__doc__, file=sys.stderr)
        return 2
    build, work = os.path.realpath(sys.argv[1]), os.path.realpath(sys.argv[2])
    PLATFORM = sys.argv[3] if len(sys.argv) == 4 else "xcb"
    os.makedirs(work, exist_ok=True)
    try:
        run(build, work)
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        for name in ("updater.log", "at-spi-bus-launcher.log", "xvfb.log", "weston.log"):
            path = os.path.join(work, name)
            if os.path.exists(path):
                print(f"--- {name}", file=sys.stderr)
                print(open(path, errors="replace").read()[-4000:], file=sys.stderr)
        return 1
    print("accessibility walk through the demonstration: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
