#!/usr/bin/env bash
# Runs demo_flow.py (the updater through AT-SPI, as a screen reader meets it)
# on a private session bus. What it needs comes from Debian packages:
# python3-pyatspi (for /usr/bin/python3), xvfb, dbus, at-spi2-core, and what
# the demonstration itself runs (umockdev, objcopy). Where something is
# missing the test is skipped (exit 77), but under CI=true it fails.
#
#   run-demo-flow.sh BUILD_DIR WORK_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1
work=$2

python=/usr/bin/python3
missing=()
if ! [ -x "$python" ] || ! "$python" -c 'import pyatspi' 2>/dev/null; then
    missing+=("python3-pyatspi for $python")
fi
command -v Xvfb >/dev/null || missing+=("Xvfb (xvfb)")
command -v dbus-run-session >/dev/null || missing+=("dbus-run-session (dbus)")
[ -x /usr/libexec/at-spi-bus-launcher ] || missing+=("at-spi-bus-launcher (at-spi2-core)")
command -v umockdev-wrapper >/dev/null || missing+=("umockdev-wrapper (umockdev)")
command -v objcopy >/dev/null || missing+=("objcopy (binutils)")
if ((${#missing[@]})); then
    printf 'cannot run: %s is missing\n' "${missing[@]}" >&2
    [ "${CI:-}" = true ] && exit 1
    exit 77
fi

rm -rf "$work"
mkdir -p "$work"
# The accessibility bus's socket and the updater's locks stay in the work
# folder, away from any desktop session of the same user.
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
exec dbus-run-session -- "$python" "$here/demo_flow.py" "$build" "$work"
