#!/usr/bin/env python3
"""Proves that the build keeps the layers apart.

For every layer it takes the compile command of one of its own sources
(compile_commands.json of the build tree) and compiles, with exactly those
flags, a one-line probe that includes a header of each layer. A header of a
layer the library links must compile; a header of any other layer must fail
with "No such file". The Qt-free layers must also fail to find <QObject>.
ARCHITECTURE.md gives the same table in words.

usage: check-layering.py BUILD_DIR
"""

import concurrent.futures
import json
import os
import shlex
import subprocess
import sys
import tempfile

# layer -> (library, a source of the layer, a header others include)
LAYERS = {
    "formats": ("vornix_formats", "src/formats/FirmwareContainer.cpp", "formats/FirmwareContainer.h"),
    "core": ("vornix_core", "src/core/DebugLog.cpp", "core/DebugLog.h"),
    "usb": ("vornix_usb", "src/usb/VXDeviceDetect.cpp", "usb/VXDeviceDetect.h"),
    "firmware": ("vornix_firmware", "src/firmware/VXFirmwareList.cpp", "firmware/VXFirmwareList.h"),
    "hid": ("vornix_hid", "src/flash/hid/IntelHexLoader.cpp", "flash/hid/IntelHexLoader.h"),
    "flash": ("vornix_flash", "src/flash/dfu/VXFirmwareFlash.cpp", "flash/dfu/VXFirmwareFlash.h"),
    "ui": ("vornix_ui", "src/ui/VXTableView.cpp", "ui/VXTableView.h"),
    "app": ("vornix_app", "src/app/MainWindowController.cpp", "app/MainWindowController.h"),
}

# What each layer may include besides itself.
ALLOWED = {
    "formats": set(),
    "core": {"formats"},
    "usb": {"formats", "core"},
    "firmware": {"formats", "core"},
    "hid": {"formats"},
    "flash": {"formats", "core", "usb", "hid"},
    "ui": {"formats"},
    "app": {"formats", "core", "usb", "firmware", "hid", "flash", "ui"},
}

QT_FREE = {"formats", "hid"}


def probe_command(entry, probe):
    args = entry.get("arguments") or shlex.split(entry["command"])
    if os.path.basename(args[0]) == "ccache":
        args = args[1:]
    out, skip = [], False
    for arg in args:
        if skip:
            skip = False
            continue
        if arg in ("-o", "-c", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if arg in ("-MD", "-MMD") or arg == entry["file"]:
            continue
        out.append(arg)
    return out + ["-fsyntax-only", probe]


def object_file(entry):
    args = entry.get("arguments") or shlex.split(entry["command"])
    return args[args.index("-o") + 1] if "-o" in args else ""


def compile_probe(entry, include, workdir):
    probe = os.path.join(workdir, include.replace("/", "_").replace("<", "").replace(">", "") + ".cpp")
    with open(probe, "w") as f:
        f.write(f"#include {include}\n" if include.startswith("<") else f'#include "{include}"\n')
    result = subprocess.run(probe_command(entry, probe), cwd=entry["directory"],
                            capture_output=True, text=True)
    return result.returncode == 0, result.stderr


def main():
    build = sys.argv[1]
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    by_file = {}
    for e in entries:
        by_file.setdefault(os.path.realpath(os.path.join(e["directory"], e["file"])), []).append(e)
    source_root = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", ".."))

    jobs = []
    for layer, (library, source, _) in LAYERS.items():
        candidates = [e for e in by_file.get(os.path.join(source_root, source), [])
                      if f"/{library}.dir/" in object_file(e)]
        if not candidates:
            print(f"no compile command for {source} in {library}")
            return 1
        entry = candidates[0]
        for other, (_, _, header) in LAYERS.items():
            jobs.append((layer, other, header, other == layer or other in ALLOWED[layer], entry))
        if layer in QT_FREE:
            jobs.append((layer, "Qt", "<QObject>", False, entry))

    failures = 0
    with tempfile.TemporaryDirectory() as work, \
            concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        futures = [(job, pool.submit(compile_probe, job[4], job[2], work)) for job in jobs]
        for (layer, other, header, allowed, _), future in futures:
            ok, stderr = future.result()
            if ok == allowed and (ok or "No such file" in stderr):
                continue
            failures += 1
            verdict = "compiles" if ok else "fails"
            print(f"{layer} including {header} ({other}) {verdict}, expected "
                  f"{'to compile' if allowed else 'no such file'}")
            if not ok:
                print("  " + "\n  ".join(stderr.strip().splitlines()[:5]))
    print(f"{len(jobs)} probes, {failures} wrong")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
