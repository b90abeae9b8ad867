#!/usr/bin/python3
"""Ctrl+C and SIGTERM leave nothing behind.

Runs the real updater in the demonstration setup (scripts/demo-updater.sh,
HID route) on Xvfb, as demo_flow.py does, and sends it SIGINT or SIGTERM:

  - idle, with the device connected and its firmware decoded: the updater
    ends at once, with status 0;
  - while UPDATE writes the device (pressed through AT-SPI): the updater
    lets the write finish (the device's CRC over its flash is the image's),
    then ends with status 0.

Each time, once it has ended, its runtime directory holds neither the
instance lock nor its socket nor a run directory of decoded firmware, and
its temporary directory holds no run directory either.

Usage: signal_cleanup.py BUILD_DIR WORK_DIR
"""

import glob
import os
import re
import signal
import subprocess
import sys

import demo_flow
from demo_flow import ROOT, Failure, check, one, press, read_tree, wait_for

UPDATING = "Updating: Do not unplug the Vornix device"


def leftovers(runtime, tmp):
    """What an updater left in its runtime and temporary directories."""
    found = [path for path in (os.path.join(runtime, "vornix-updater.lock"),
                               os.path.join(runtime, "vornix-updater.socket"))
             if os.path.lexists(path)]
    found += glob.glob(os.path.join(runtime, "vornix-updater", "run-*"))
    found += glob.glob(os.path.join(tmp, "vornix-updater-*"))
    return found


def one_run(processes, pyatspi, build, work, name, signal_number, mid_write):
    base = os.path.join(work, name)
    runtime, tmp = os.path.join(base, "runtime"), os.path.join(base, "tmp")
    os.makedirs(runtime, mode=0o700)
    os.makedirs(tmp, mode=0o700)
    env = dict(os.environ,
               XDG_RUNTIME_DIR=runtime,
               TMPDIR=tmp,
               VORNIX_DEMO_DIR=os.path.join(base, "demo"),
               VORNIX_DEMO_RATE="1048576",
               VORNIX_DEMO_PLUG_DELAY_MS="500",
               # Slow enough for the signal to come while the device is written.
               VORNIX_SIMHID_LATENCY_US="3000",
               QT_ACCESSIBILITY="1",
               QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
               QT_QPA_PLATFORM="xcb")
    log_path = os.path.join(base, "updater.log")
    log = open(log_path, "w")
    demo = processes.start(["bash", os.path.join(ROOT, "scripts", "demo-updater.sh"), build, "hid"],
                           env=env, stdout=log, stderr=subprocess.STDOUT)
    desktop = pyatspi.Registry.getDesktop(0)

    def find_window():
        check(demo.poll() is None, f"{name}: the demonstration ended early ({demo.returncode}); "
              f"see {log_path}")
        for app in desktop:
            if app is None or app.name != demo_flow.APP_NAME:
                continue
            for window in app:
                if window is not None and window.name == "Vornix Firmware Updater":
                    return window
        return None

    window = wait_for(f"{name}: the updater's window", find_window, timeout=60)
    pid = window.get_process_id()

    def texts(nodes):
        state = one(nodes, "state text", role="status bar",
                    description=demo_flow.STATE_DESCRIPTION).name
        progress = one(nodes, "progress text", role="status bar",
                       description=demo_flow.PROGRESS_DESCRIPTION).name
        return state, progress

    def update_button(nodes):
        return one(nodes, "button", role="push button", name="UPDATE")

    def ready():
        nodes = read_tree(window, pyatspi)
        return nodes if texts(nodes)[0] == "Connected" and update_button(nodes).sensitive else None

    nodes = wait_for(f"{name}: the connected device", ready)
    check(glob.glob(os.path.join(runtime, "vornix-updater", "run-*", "*-*")),
          f"{name}: no decoded firmware in {runtime}")
    check(os.path.exists(os.path.join(runtime, "vornix-updater.lock")),
          f"{name}: no instance lock in {runtime}")

    if mid_write:
        press(update_button(nodes))
        wait_for(f"{name}: the write under way",
                 lambda: texts(read_tree(window, pyatspi))[1] == UPDATING, timeout=30)
    os.kill(pid, signal_number)
    wait_for(f"{name}: the demonstration to end", lambda: demo.poll() is not None, timeout=60)
    if mid_write:
        # The window quits right after the outcome is shown, sooner than a
        # look at the tree may come. The route prints the image's CRC and,
        # once every page is written, the CRC the simulated device computed
        # over its flash: the write was whole when they agree.
        output = open(log_path).read()
        image = re.search(r"^Firmware CRC:\s*(\S+)$", output, re.M)
        device = re.search(r"^Target CRC:\s*(\S+)$", output, re.M)
        check(image and device and image.group(1) == device.group(1),
              f"{name}: the write did not end whole (CRC {image and image.group(1)}, "
              f"device {device and device.group(1)}); see {log_path}")
    check(demo.returncode == 0, f"{name}: the demonstration ended with {demo.returncode}; "
          f"see {log_path}")
    signal_name = signal.Signals(signal_number).name
    held = "quitting once the flash is over" if mid_write else "quitting"
    check(f"{signal_name} received; {held}\n" in open(log_path).read(),
          f"{name}: the updater did not log the {signal_name} it took; see {log_path}")
    left = leftovers(runtime, tmp)
    check(not left, f"{name}: left behind: {left}")
    print(f"{name}: ended with 0, nothing left behind", flush=True)


def run(build, work):
    processes = demo_flow.Processes()
    try:
        os.environ["DISPLAY"] = demo_flow.start_display(processes, work)
        demo_flow.start_accessibility_bus(processes, work)
        import pyatspi
        for name, number, mid_write in (("idle-SIGINT", signal.SIGINT, False),
                                        ("idle-SIGTERM", signal.SIGTERM, False),
                                        ("writing-SIGINT", signal.SIGINT, True),
                                        ("writing-SIGTERM", signal.SIGTERM, True)):
            one_run(processes, pyatspi, build, work, name, number, mid_write)
    finally:
        processes.stop_all()


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    build, work = os.path.realpath(sys.argv[1]), os.path.realpath(sys.argv[2])
    os.makedirs(work, exist_ok=True)
    try:
        run(build, work)
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    print("signals: nothing left behind")
    return 0


if __name__ == "__main__":
    sys.exit(main())
