#!/usr/bin/python3
"""What a blind user hears from the updater, scenario by scenario.

Each scenario runs the demonstration with Orca (orca_speech.OrcaSession),
drives it with keys only and waits until Orca has spoken its lines in
order. Lines are matched whole (Orca's closing full stop aside); a Phrase is
matched as part of a line.

  dfu, hid                 plug-in, UPDATE of the loaded firmware, completed
  dfu-failure, hid-failure plug-in, UPDATE, the device fails the write:
                           "Error during update", on the HID route after the
                           alert that gives the reason
  releases                 CHECK LATEST FIRMWARE, the release table, a
                           release downloaded with Down and Space, unplug and
                           plug-in again

Usage: orca_flow.py BUILD_DIR WORK_DIR SCENARIO
"""

import sys
import os

from demo_flow import Failure
from orca_speech import OrcaSession, Phrase

CONNECTED = ("Connected", "Press UPDATE to start")
UPDATING = "Updating: Do not unplug the Vornix device"


def update(orca):
    orca.tab_to("UPDATE")
    orca.press("space")


def update_completes(build, work, route):
    with OrcaSession(build, work, route) as orca:
        orca.hears(*CONNECTED, timeout=60)
        update(orca)
        orca.hears(UPDATING, "Firmware update completed", timeout=60)
        orca.quit()
        return orca.elapsed()


def update_fails(build, work, route, env, reason=None):
    with OrcaSession(build, work, route, env=env) as orca:
        orca.hears(*CONNECTED, timeout=60)
        update(orca)
        if reason:
            # The alert takes the focus and is read with its reason; once it
            # is closed, the window says how the update ended.
            orca.hears(UPDATING, "alert Vornix Firmware Updater", Phrase(reason), timeout=60)
            orca.press("Return")
            orca.hears("Error during update")
        else:
            orca.hears(UPDATING, "Error during update", timeout=60)
        orca.quit()
        return orca.elapsed()


def releases(build, work):
    with OrcaSession(build, work, "hid") as orca:
        orca.hears(*CONNECTED, timeout=60)
        orca.tab_to("CHECK LATEST FIRMWARE")
        orca.press("space")
        orca.hears("Checking for the latest firmware...", "Releases found: 2")
        # Down reaches a release's row (which one the table opens on is the
        # table's own business); Space downloads it.
        orca.tab_to("Releases", role="table")
        orca.press("Down", "space")
        orca.hears("Downloading...", "Connected", "Download Finished. Press UPDATE to start")
        orca.unplug()
        orca.hears("No device connected")
        orca.plug()
        orca.hears("Connected")
        orca.quit()
        return orca.elapsed()


SCENARIOS = {
    "dfu": lambda build, work: update_completes(build, work, "dfu"),
    "hid": lambda build, work: update_completes(build, work, "hid"),
    # The DFU bootloader refuses the third block written; the programmer tool
    # gives up and the window says so. There is no alert: the tool's output
    # goes to the failure log in the home folder.
    "dfu-failure": lambda build, work: update_fails(
        build, work, "dfu", {"VORNIX_DEMO_SIMDFU_OPTIONS": "--fail-write-from 3"}),
    # The HID bootloader answers the flash check with a wrong CRC: the alert
    # says so ("Problem updating the firmware CRC: device ..., image ...").
    "hid-failure": lambda build, work: update_fails(
        build, work, "hid", {"VORNIX_SIMHID_FAULT": "bad-crc"},
        "Problem updating the firmware CRC: "),
    "releases": releases,
}


def main():
    if len(sys.argv) != 4 or sys.argv[3] not in SCENARIOS:
        print(__doc__, file=sys.stderr)
        return 2
    build, work, scenario = os.path.realpath(sys.argv[1]), os.path.realpath(sys.argv[2]), \
        sys.argv[3]
    os.makedirs(work, exist_ok=True)
    try:
        elapsed = SCENARIOS[scenario](build, work)
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        for name in ("updater.log", "orca.out", "speechd.out", "at-spi-bus-launcher.log"):
            path = os.path.join(work, name)
            if os.path.exists(path):
                print(f"--- {name}", file=sys.stderr)
                print(open(path, errors="replace").read()[-3000:], file=sys.stderr)
        print(f"--- Orca's debug log: {os.path.join(work, 'orca-debug.log')}", file=sys.stderr)
        return 1
    print(f"Orca heard the scenario {scenario!r} through in {elapsed:.0f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
