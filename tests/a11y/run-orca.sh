#!/usr/bin/env bash
# Runs one scenario of orca_flow.py (the updater as a blind user hears it:
# Debian's Orca, driven by keys) on a private session bus. What it needs
# comes from Debian packages: orca, speech-dispatcher, xdotool, and what
# run-demo-flow.sh needs (python3-pyatspi, xvfb, dbus, at-spi2-core,
# umockdev, objcopy). Where something is missing the test is skipped (exit
# 77), but under CI=true it fails; once everything is there, an Orca that
# does not start or speak fails the test.
#
#   run-orca.sh BUILD_DIR WORK_DIR SCENARIO
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1
work=$2
scenario=$3

python=/usr/bin/python3
missing=()
if ! [ -x "$python" ] || ! "$python" -c 'import pyatspi' 2>/dev/null; then
    missing+=("python3-pyatspi for $python")
fi
for tool in Xvfb:xvfb dbus-run-session:dbus umockdev-wrapper:umockdev objcopy:binutils \
    orca:orca speech-dispatcher:speech-dispatcher xdotool:xdotool; do
    command -v "${tool%%:*}" >/dev/null || missing+=("${tool%%:*} (${tool#*:})")
done
[ -x /usr/libexec/at-spi-bus-launcher ] || missing+=("at-spi-bus-launcher (at-spi2-core)")
[ -x /usr/lib/speech-dispatcher-modules/sd_dummy ] ||
    missing+=("speech-dispatcher's dummy module (speech-dispatcher)")
if ((${#missing[@]})); then
    printf 'cannot run: %s is missing\n' "${missing[@]}" >&2
    [ "${CI:-}" = true ] && exit 1
    exit 77
fi

rm -rf "$work"
mkdir -p "$work"
# The buses' sockets, speech-dispatcher's and the updater's locks stay in the
# work folder, away from any desktop session of the same user.
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
exec dbus-run-session -- "$python" "$here/orca_flow.py" "$build" "$work" "$scenario"
