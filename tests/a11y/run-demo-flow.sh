#!/usr/bin/env bash
# Runs demo_flow.py (the updater through AT-SPI, as a screen reader meets it)
# on a private session bus. What it needs comes from Debian packages:
# python3-pyatspi (for /usr/bin/python3), xvfb, dbus, at-spi2-core, and what
# the demonstration itself runs (umockdev, objcopy). Where something is
# missing the test is skipped (exit 77), but under CI=true it fails. On
# Wayland (PLATFORM wayland) the window runs on weston's headless backend
# (weston) through Qt's Wayland plugin (qt6-wayland) instead of Xvfb.
#
# SCRIPT runs in place of demo_flow.py (signal_cleanup.py: the updater ended
# by signals, on X11).
#
#   run-demo-flow.sh BUILD_DIR WORK_DIR [xcb|wayland] [SCRIPT]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1
work=$2
platform=${3:-xcb}
script=${4:-demo_flow.py}

python=/usr/bin/python3
missing=()
if ! [ -x "$python" ] || ! "$python" -c 'import pyatspi' 2>/dev/null; then
    missing+=("python3-pyatspi for $python")
fi
if [ "$platform" = wayland ]; then
    command -v weston >/dev/null || missing+=("weston (weston)")
    plugins=$(qtpaths6 --query QT_INSTALL_PLUGINS 2>/dev/null ||
        echo /usr/lib/x86_64-linux-gnu/qt6/plugins)
    [ -e "$plugins/platforms/libqwayland-generic.so" ] ||
        missing+=("Qt's Wayland plugin $plugins/platforms/libqwayland-generic.so (qt6-wayland)")
else
    command -v Xvfb >/dev/null || missing+=("Xvfb (xvfb)")
fi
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
if [ "$script" = demo_flow.py ]; then
    exec dbus-run-session -- "$python" "$here/demo_flow.py" "$build" "$work" "$platform"
fi
exec dbus-run-session -- "$python" "$here/$script" "$build" "$work"
