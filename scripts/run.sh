#!/usr/bin/env bash
# Builds the updater and starts it on the current desktop (X11 or Wayland).
# The vornix-fwtool tour is scripts/demo-fwtool.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target vornix-updater
exec ./build/src/app/vornix-updater "$@"
