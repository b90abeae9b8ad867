#!/usr/bin/env bash
# Builds the updater and starts it.
#   scripts/run.sh                 the updater, for the devices plugged in
#   scripts/run.sh --demo [hid]    the updater against simulated devices and a
#                                  local firmware server (no hardware needed);
#                                  the DFU device by default, or the HID one
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
if [ "${1:-}" = "--demo" ]; then
    exec ./scripts/demo-updater.sh build "${2:-dfu}"
fi
if [ -x build/src/app/vornix-updater ]; then
    exec build/src/app/vornix-updater "$@"
fi
exec ./scripts/demo-fwtool.sh build
