#!/usr/bin/env bash
# Runs a window guest script (hid-window-real-stack.sh) in the usbvm guest
# with VORNIX_USBVM_PRINT_SCREENSHOTS=1 and decodes the PNGs it prints into
# OUTDIR as PREFIX-NAME.png. The guest's own files stay in its overlay; its
# stdout is what comes back.
#
#   tests/usbvm/save-window-screenshots.sh OUTDIR PREFIX GUEST_SCRIPT ARGS...
set -euo pipefail
out=${1:?usage: $0 OUTDIR PREFIX GUEST_SCRIPT ARGS...}
prefix=${2:?}
shift 2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
"$here/usbvm" run --timeout 150 --env VORNIX_USBVM_PRINT_SCREENSHOTS=1 -- "$@" >"$log" || status=$?
python3 - "$log" "$out" "$prefix" <<'PY'
import base64, pathlib, sys
log, out, prefix = sys.argv[1:]
name, lines = None, []
for line in open(log):
    line = line.rstrip("\n")
    if line.startswith("--- png "):
        name, lines = line[8:], []
    elif line == "--- end" and name:
        path = pathlib.Path(out) / f"{prefix}-{name}"
        path.write_bytes(base64.b64decode("".join(lines)))
        print(f"saved {path}")
        name = None
    elif name:
        lines.append(line)
    else:
        print(line)
PY
exit "$status"
