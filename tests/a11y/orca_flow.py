#!/usr/bin/python3
"""What a blind user hears from the updater, scenario by scenario.

Each scenario runs the demonstration with Orca (orca_speech.OrcaSession),
drives it with keys only and waits until Orca has spoken its lines in
order. Lines are matched whole (Orca's closing full stop aside); a Phrase is
matched as part of a line.

  dfu, hid                 plug-in, UPDATE of the loaded firmware, completed
  dfu-failure, hid-failure plug-in, UPDATE, the device fails the write:
                           "Error during update" and the alert that gives
                           the reason
  releases                 CHECK LATEST FIRMWARE, the release table, a
                           release downloaded with Down and Space, unplug and
                           plug-in again
  keyboard-focus           the whole update by keys, where the focus goes by
                           itself: UPDATE on connect, the first release when
                           the table appears, each release spoken with its
                           version and date as the arrows reach it, UPDATE
                           once a release is loaded, the progress bar during
                           the flash; never CONTACT or QUIT
  help                     the help text read in full (Orca's say-all), and
                           from its start again at the next visit

Usage: orca_flow.py BUILD_DIR WORK_DIR SCENARIO
"""

import os
import re
import sys

from demo_flow import Failure, check
from orca_speech import OrcaSession, Phrase, find_in_order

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


def update_fails(build, work, route, env, reason, status_first):
    """The alert takes the focus and is read with its reason. The window says
    how the update ended before the alert on the programmer tools' route, and
    once the alert is closed on the HID route, whose worker waits for it."""
    with OrcaSession(build, work, route, env=env) as orca:
        orca.hears(*CONNECTED, timeout=60)
        update(orca)
        alert = ("alert Vornix Firmware Updater", Phrase(reason))
        if status_first:
            orca.hears(UPDATING, "Error during update", *alert, timeout=60)
            orca.press("Return")
        else:
            orca.hears(UPDATING, *alert, timeout=60)
            orca.press("Return")
            orca.hears("Error during update")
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


def never_heard_stray_focus(orca):
    """No control took the focus that nobody asked for, and the table's focus
    reports named cells that its accessible interface has."""
    stray = [line for line in orca.spoken()
             if line.startswith(("CONTACT push button", "QUIT push button"))]
    check(not stray, f"the focus went where nobody asked for it: {stray}")
    log = open(os.path.join(orca.work, "updater.log"), errors="replace").read()
    check("Cannot create accessible child interface" not in log,
          "the table reported the focus of a cell it does not have")


def keyboard_focus(build, work):
    with OrcaSession(build, work, "hid") as orca:
        # The help text the focus was in goes away on connect: UPDATE takes it.
        orca.hears("Connected", "UPDATE push button", timeout=60)
        orca.press("shift+Tab")
        orca.hears("CHECK LATEST FIRMWARE push button")
        orca.press("space")
        # The table takes the focus on its first release, spoken with its
        # date; the arrows go from release to release.
        orca.hears("Releases", Phrase("SELECT 1.1.0, 2026/12/15 push button"))
        orca.press("Down")
        orca.hears(Phrase("SELECT 1.2.0, 2027/01/20 push button"))
        orca.press("Up")
        orca.hears(Phrase("SELECT 1.1.0, 2026/12/15 push button"))
        orca.press("Down")
        orca.hears(Phrase("SELECT 1.2.0, 2027/01/20 push button"))
        # Space downloads it; then UPDATE offers what it loaded.
        orca.press("space")
        orca.hears("Download Finished. Press UPDATE to start", "UPDATE push button")
        # UPDATE: the progress bar takes the focus and tells the flash.
        orca.press("space")
        orca.hears(Phrase("Progress of the current download or update"),
                   "Firmware update completed", timeout=60)
        never_heard_stray_focus(orca)
        orca.quit()
        return orca.elapsed()


def said_all(orca):
    """What Orca's say-all read, sentence by sentence. Say-all speaks past
    the lines that spoken() reads; its log names each piece of text."""
    return re.findall(r"DEFAULT SAY ALL: \[[^]]*\] '(.*?)' \(\d+-\d+", orca._log_reader.text())


def where_am_i_until(orca, line, timeout=40.0):
    """Asks Orca where the focus is (the keypad's Enter) until it says `line`,
    as a person asks again while a text is still empty."""
    def answered():
        mark = len(orca.spoken())
        orca.press("KP_Enter")
        try:
            orca.wait(f"Orca to say {line!r}",
                      lambda: any(l.startswith(line) for l in orca.spoken()[mark:]), timeout=3)
            return True
        except Failure:
            return False

    orca.wait(f"Orca to read {line!r}", answered, timeout=timeout)
    orca.hears(Phrase(line))


def help_text(build, work):
    # The device plugs in late: the help text shows after its 10 seconds.
    with OrcaSession(build, work, "hid", env={"VORNIX_DEMO_PLUG_DELAY_MS": "120000"}) as orca:
        orca.hears("Help read only text", timeout=60)
        # The help text arrives after 10 seconds in the view that has the
        # focus; Orca's where-am-I (the keypad's Enter) reads its first line.
        where_am_i_until(orca, "Welcome to the Vornix Firmware Updater")
        orca.tab_to("CONTACT")
        # Back to the help text: it is read from its first line...
        orca.press("shift+Tab")
        orca.hears("Help read only text", "Welcome to the Vornix Firmware Updater",
                   Phrase("How to connect a device"), timeout=20)
        # ... and in full on request (Orca's say-all: the keypad's plus), to
        # the help document's last words.
        orca.press("KP_Add")
        read_in_full = ["Welcome to the Vornix Firmware Updater",
                        "Plug your Vornix device into a USB port of this computer.",
                        "Updating", "The latest firmware", "Nothing detected?",
                        "sudo udevadm control --reload && sudo udevadm trigger"]
        orca.wait(f"Orca to read the help text through: {read_in_full}",
                  lambda: find_in_order([s.strip() for s in said_all(orca)], read_in_full) is not None,
                  timeout=60)
        # The next visit starts at the top again, not at the last line.
        orca.tab_to("CONTACT")
        orca.press("shift+Tab")
        orca.hears("Help read only text", "Welcome to the Vornix Firmware Updater",
                   Phrase("How to connect a device"), timeout=20)
        orca.quit()
        return orca.elapsed()


SCENARIOS = {
    "dfu": lambda build, work: update_completes(build, work, "dfu"),
    "hid": lambda build, work: update_completes(build, work, "hid"),
    # The DFU bootloader refuses the third block written; the programmer
    # tool gives up, and its error line is the alert's reason.
    "dfu-failure": lambda build, work: update_fails(
        build, work, "dfu", {"VORNIX_DEMO_SIMDFU_OPTIONS": "--fail-write-from 3"},
        "avrdude error: verification mismatch", status_first=True),
    # The HID bootloader answers the flash check with a wrong CRC: the alert
    # says so ("Problem updating the firmware CRC: device ..., image ...").
    "hid-failure": lambda build, work: update_fails(
        build, work, "hid", {"VORNIX_SIMHID_FAULT": "bad-crc"},
        "Problem updating the firmware CRC: ", status_first=False),
    "releases": releases,
    "keyboard-focus": keyboard_focus,
    "help": help_text,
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
