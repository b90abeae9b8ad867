#!/usr/bin/env bash
# Builds the updater and starts it on the current desktop (X11 or Wayland).
#   scripts/run.sh [ARGS...]       the updater, for the devices plugged in
#   scripts/run.sh --demo [hid]    the updater against simulated devices and a
#                                  local firmware server (no hardware needed):
#                                  the DFU device by default, or the HID one
# The vornix-fwtool tour is scripts/demo-fwtool.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if [ "${1:-}" = "--demo" ]; then
    cmake --build build -j "$(nproc)" --target vornix-updater vornix-fwtool vornix-simdfu vornix-simhid
    exec ./scripts/demo-updater.sh build "${2:-dfu}"
fi
cmake --build build -j "$(nproc)" --target vornix-updater
exec ./build/src/app/vornix-updater "$@"
