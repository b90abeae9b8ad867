"""The updater as a blind user hears it: Orca, driven by keys.

A scenario runs the demonstration (scripts/demo-updater.sh, simulated device,
local firmware server) on its own X server and accessibility bus, with
Debian's Orca started beside it: a private home and settings (speech on,
speech-dispatcher with its dummy output module, so nothing needs a sound
card), and a debug log, which holds every line Orca speaks ("SPEECH OUTPUT:
'...'"). The scenario presses keys with xdotool, as a person at the keyboard
does, and waits until Orca has spoken the lines it expects, in order.

    with OrcaSession(build, work, route="hid") as orca:
        orca.hears("Connected", "Press UPDATE to start")
        orca.press("Tab")
        orca.hears(Phrase("CHECK LATEST FIRMWARE"))

Every wait polls Orca's log against a deadline; nothing sleeps a fixed time.
A key is pressed once Orca's log has gone quiet (Orca has handled what the
last key did). What is spoken is matched line by line: a string must equal a
spoken line (Orca's closing full stop aside), a Phrase must be part of one.
A failed wait names what was expected and prints what Orca said.

More scenarios go into orca_flow.py's SCENARIOS.
"""

import fcntl
import json
import os
import re
import signal
import subprocess
import tempfile
import threading
import time
import tty

from demo_flow import Failure, Processes, check, start_accessibility_bus, start_display

ROOT = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", ".."))
WINDOW_TITLE = "Vornix Firmware Updater"
# How long a scenario waits for its turn with Orca.
ORCA_TURN_TIMEOUT = 180.0

# Orca's debug log prints each utterance as SPEECH OUTPUT: 'text', then the
# voice it used (an ACSS) or nothing.
_SPOKEN = re.compile(r"SPEECH OUTPUT: '(.*)'(?: voice=\w+)?(?: ?ACSS .*|\{.*\})?$")


# What Orca says first when a control takes the focus: its name and role.
_FOCUS_LINE = re.compile(
    r"(^| )(push button|frame|table|text|cell|column header|dialog|alert)(\.| with |$)")


class Phrase:
    """Matches a spoken line that contains the text (a line can carry a name
    with its role and state, e.g. 'UPDATE push button unavailable')."""

    def __init__(self, text):
        self.text = text

    def matches(self, line):
        return self.text in line

    def __repr__(self):
        return f"Phrase({self.text!r})"


def _matches(expected, line):
    if isinstance(expected, Phrase):
        return expected.matches(line)
    # Orca ends an utterance with a full stop where the text has none.
    return line in (expected, expected + ".")


def spoken_lines(log_text):
    """The lines Orca spoke, in order, from its debug log."""
    lines = []
    for raw in log_text.splitlines():
        at = raw.find("SPEECH OUTPUT: '")
        if at < 0:
            continue
        match = _SPOKEN.search(raw[at:])
        lines.append(match.group(1) if match else raw[at + len("SPEECH OUTPUT: '"):].rstrip("'"))
    return lines


def find_in_order(lines, expected, start=0):
    """The index after the last of `expected` found in `lines` from `start`
    as a subsequence, or None."""
    at = start
    for item in expected:
        while at < len(lines) and not _matches(item, lines[at]):
            at += 1
        if at == len(lines):
            return None
        at += 1
    return at


class TerminalLog:
    """A pseudo-terminal whose output is kept in a file and in memory: a
    program that writes its log there writes each line at once."""

    def __init__(self, path):
        self._master, self._slave = os.openpty()
        tty.setraw(self._slave)
        self.terminal = os.ttyname(self._slave)
        self._file = open(path, "wb")
        self._chunks = []
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self):
        while True:
            try:
                data = os.read(self._master, 65536)
            except OSError:  # the last writer has gone
                return
            if not data:
                return
            self._file.write(data)
            self._file.flush()
            with self._lock:
                self._chunks.append(data)

    def text(self):
        with self._lock:
            data = b"".join(self._chunks)
            self._chunks = [data]
        return data.decode("utf-8", errors="replace")

    def close(self):
        os.close(self._slave)
        self._thread.join(timeout=5)
        os.close(self._master)
        self._file.close()


class OrcaSession:
    """Xvfb, the accessibility bus, Orca and the demonstration, for one
    scenario. `route` is the demonstration's (dfu or hid); `env` adds to the
    demonstration's environment (a simulated fault, for example)."""

    def __init__(self, build, work, route, env=None, demo_args=()):
        self.build = build
        self.work = work
        self.route = route
        self.env = dict(env or {})
        self.demo_args = list(demo_args)
        self.processes = Processes()
        self.orca_log = os.path.join(work, "orca-debug.log")
        self.demo = None
        self.window = None
        self._heard = 0  # lines of Orca's speech already matched
        self._log_reader = None
        self._turn = None
        self.started = time.monotonic()

    # --- setting up -----------------------------------------------------------

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *exc):
        self.processes.stop_all()
        if self._log_reader:
            self._log_reader.close()
        if self._turn:
            self._turn.close()  # gives the next scenario its turn
        return False

    def _start(self):
        os.makedirs(self.work, exist_ok=True)
        os.environ["DISPLAY"] = start_display(self.processes, self.work)
        start_accessibility_bus(self.processes, self.work)
        self._start_orca()
        self._start_demo()

    def _private_env(self):
        home = os.path.join(self.work, "home")
        env = dict(os.environ, HOME=home,
                   XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                   XDG_CACHE_HOME=os.path.join(home, ".cache"))
        for key in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
            os.makedirs(env[key], exist_ok=True)
        return env

    def _start_orca(self):
        env = self._private_env()
        self._start_speech_dispatcher(env)
        prefs = os.path.join(self.work, "orca-prefs")
        os.makedirs(prefs, exist_ok=True)
        # Speech on; no sounds, no braille, no echo of the keys pressed, and
        # every progress bar update presented, whichever window has focus.
        general = {
            "enableSpeech": True,
            "enableBraille": False,
            "enableSound": False,
            "enableTutorialMessages": False,
            "speechServerFactory": "orca.speechdispatcherfactory",
            "progressBarVerbosity": 0,
            "progressBarUpdateInterval": 0,
            "enableKeyEcho": False,
            "enableEchoByCharacter": False,
            "enableEchoByWord": False,
            "enableMnemonicSpeaking": False,
        }
        with open(os.path.join(prefs, "user-settings.conf"), "w") as conf:
            json.dump({"general": general, "pronunciations": {}, "keybindings": {},
                       "profiles": {"default": {"profile": ["Default", "default"]}}},
                      conf, indent=4)
        # Orca writes its debug log through a buffer, unless the file is a
        # terminal: on a pseudo-terminal each line arrives as it is written.
        self._log_reader = TerminalLog(self.orca_log)
        # Orca runs once per user: it refuses to start beside another. The
        # scenarios take turns through a lock of this user's (also across
        # test runs), and wait while an Orca that does not take it runs. Orca
        # is never started with --replace, which would end the screen reader
        # of a person who runs the tests.
        self._take_turn()
        deadline = time.monotonic() + ORCA_TURN_TIMEOUT
        while True:
            self.orca = self.processes.start(
                ["orca", "-u", prefs, "--debug-file", self._log_reader.terminal],
                env=env, stdout=open(os.path.join(self.work, "orca.out"), "w"),
                stderr=subprocess.STDOUT)
            try:
                self.wait("Orca to start speaking",
                          lambda: find_in_order(self.spoken(), [Phrase("Screen reader on")]),
                          timeout=60, process=self.orca)
                break
            except Failure as failure:
                with open(os.path.join(self.work, "orca.out"), errors="replace") as out:
                    said = out.read().strip()
                if "already running" in said and time.monotonic() < deadline:
                    time.sleep(1)  # the next look for the other Orca's end
                    continue
                raise Failure(f"{failure}; Orca said: {said or 'nothing'}") from None
        check("SPEECH: Using speech server factory: orca.speechdispatcherfactory"
              in self._log_reader.text(), "Orca did not reach speech-dispatcher: see "
              + self.orca_log)
        self._heard = len(self.spoken())

    def _take_turn(self):
        """Waits for this user's Orca lock (a file lock in the temporary
        folder), held until the session ends."""
        path = os.path.join(tempfile.gettempdir(), f"vornix-orca-tests-{os.getuid()}.lock")
        self._turn = open(path, "a")
        deadline = time.monotonic() + ORCA_TURN_TIMEOUT
        while True:
            try:
                fcntl.flock(self._turn, fcntl.LOCK_EX | fcntl.LOCK_NB)
                return
            except BlockingIOError:
                if time.monotonic() > deadline:
                    raise Failure(f"another Orca test held {path} too long") from None
                time.sleep(0.2)  # the next look at the lock

    def _start_speech_dispatcher(self, env):
        """speech-dispatcher with its dummy output module only, playing into
        ALSA's null device: it needs no sound card and no synthesizer, and
        Orca speaks to it as to any."""
        config = os.path.join(self.work, "speechd")
        logs = os.path.join(self.work, "speechd-log")
        os.makedirs(config, exist_ok=True)
        os.makedirs(logs, exist_ok=True)
        with open(os.path.join(config, "speechd.conf"), "w") as conf:
            conf.write('AddModule "dummy" "sd_dummy" "dummy.conf"\n'
                       'DefaultModule dummy\n'
                       # ALSA's null device takes the sound and plays nothing.
                       'AudioOutputMethod "alsa"\n'
                       'AudioALSADevice "null"\n'
                       'LogLevel 3\n')
        open(os.path.join(config, "dummy.conf"), "w").close()
        socket = os.path.join(env["XDG_RUNTIME_DIR"], "speech-dispatcher", "speechd.sock")
        self.processes.start(["speech-dispatcher", "--run-single", "--timeout", "0",
                              "--config-dir", config, "--log-dir", logs,
                              "--socket-path", socket],
                             env=env, stdout=subprocess.DEVNULL,
                             stderr=open(os.path.join(self.work, "speechd.out"), "w"))
        self.wait("speech-dispatcher's socket", lambda: os.path.exists(socket), timeout=20)

    def _start_demo(self):
        env = dict(os.environ,
                   VORNIX_DEMO_DIR=os.path.join(self.work, "demo"),
                   VORNIX_DEMO_RATE="1048576",
                   VORNIX_SIMHID_LATENCY_US="200",
                   VORNIX_DEMO_PLUG_DELAY_MS="4000",
                   QT_ACCESSIBILITY="1",
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                   QT_QPA_PLATFORM="xcb")
        env.update(self.env)  # a scenario's own values win over the defaults
        self.demo_log = os.path.join(self.work, "updater.log")
        self.demo = self.processes.start(
            ["bash", os.path.join(ROOT, "scripts", "demo-updater.sh"), self.build, self.route,
             *self.demo_args],
            env=env, stdout=open(self.demo_log, "w"), stderr=subprocess.STDOUT)
        self.window = self.wait("the updater's window", self._find_window, timeout=60,
                                process=self.demo)
        # No window manager runs: the window gets the keyboard from X itself.
        self.xdotool("windowfocus", "--sync", self.window)

    def _find_window(self):
        result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name",
                                 f"^{WINDOW_TITLE}$"], capture_output=True, text=True)
        ids = result.stdout.split()
        return ids[0] if ids else None

    # --- driving ----------------------------------------------------------------

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], check=True, capture_output=True)

    def press(self, *keys):
        """Presses the keys one after another, as xdotool names them (Tab,
        shift+Tab, space, Return, Down, ...), each once Orca is idle."""
        for key in keys:
            self._until_orca_idle()
            self.xdotool("key", "--clearmodifiers", key)

    def _until_orca_idle(self, quiet=0.3, timeout=15.0):
        """Waits until Orca's log has been quiet for a moment. The updater
        hands every key to Orca first and waits only 100 ms for its answer
        (Qt's AT-SPI bridge); a key pressed while Orca is still busy with the
        last one's events comes late or out of order, or gets lost."""
        deadline = time.monotonic() + timeout
        size, since = -1, time.monotonic()
        while time.monotonic() < deadline:
            now = len(self._log_reader.text())
            if now != size:
                size, since = now, time.monotonic()
            elif time.monotonic() - since >= quiet:
                return
            time.sleep(0.05)

    def tab_to(self, name, role="push button", limit=12):
        """Presses Tab until Orca says that `name` has the focus ("UPDATE push
        button"), as a person who cannot see the window finds a control."""
        # Orca says name and role in one line ("UPDATE push button."), or
        # the name and then the role ("Releases.", "table with 3 rows ...").
        wanted = re.compile(rf"^{re.escape(name)}\.? {re.escape(role)}\b")
        for _ in range(limit):
            self._until_orca_idle()
            mark = len(self.spoken())
            self.xdotool("key", "--clearmodifiers", "Tab")
            self.wait("Orca to speak the focused control",
                      lambda: any(_FOCUS_LINE.search(l) for l in self.spoken()[mark:]),
                      process=self.demo)
            said = self.spoken()[mark:]
            if any(wanted.search(" ".join(said[i:i + 2])) for i in range(len(said))):
                self._heard = max(self._heard, mark)
                return
        raise Failure(f"Tab never reached {wanted!r}; Orca said:\n  "
                      + "\n  ".join(repr(s) for s in self.spoken()[-30:]))

    def _simulator(self):
        """The simulated device's process (vornix-simdfu), below the
        demonstration's."""
        pending = [self.demo.pid]
        while pending:
            pid = pending.pop()
            try:
                with open(f"/proc/{pid}/comm") as comm:
                    if comm.read().strip() == "vornix-simdfu":
                        return pid
                with open(f"/proc/{pid}/task/{pid}/children") as children:
                    pending.extend(int(c) for c in children.read().split())
            except FileNotFoundError:
                continue
        raise Failure("the simulated device's process is not running")

    def unplug(self):
        """Pulls the simulated device's cable (the simulator's SIGUSR1)."""
        os.kill(self._simulator(), signal.SIGUSR1)

    def plug(self):
        """Plugs the simulated device in again."""
        os.kill(self._simulator(), signal.SIGUSR1)

    def focus_window(self):
        """Gives the keyboard back to the updater's window (after an alert)."""
        self.xdotool("windowfocus", "--sync", self.window)

    # --- listening --------------------------------------------------------------

    def spoken(self):
        return spoken_lines(self._log_reader.text()) if self._log_reader else []

    def wait(self, what, probe, timeout=30.0, process=None):
        deadline = time.monotonic() + timeout
        while True:
            result = probe()
            if result:
                return result
            if process is not None and process.poll() is not None:
                raise Failure(f"waiting for {what}: the process ended ({process.returncode})")
            if time.monotonic() > deadline:
                raise Failure(f"timed out waiting for {what}")
            time.sleep(0.05)  # the poll interval of the condition, not a wait for it

    def hears(self, *expected, timeout=30.0):
        """Waits until Orca has spoken the expected lines in this order, after
        what the previous hears() matched; what was spoken in between does
        not matter."""
        def probe():
            return find_in_order(self.spoken(), expected, self._heard)

        try:
            self._heard = self.wait(f"Orca to speak {list(expected)}", probe, timeout=timeout,
                                    process=self.demo)
        except Failure as failure:
            said = self.spoken()
            raise Failure(f"{failure}\nOrca said since the last match:\n  "
                          + "\n  ".join(repr(s) for s in said[self._heard:])) from None

    def elapsed(self):
        return time.monotonic() - self.started

    def quit(self):
        """Ctrl+Q, as a person quits; the demonstration must end by itself."""
        self.focus_window()
        self.press("ctrl+q")
        self.wait("the demonstration to end", lambda: self.demo.poll() is not None, timeout=30)
        check(self.demo.returncode == 0, f"the demonstration ended with {self.demo.returncode}")
