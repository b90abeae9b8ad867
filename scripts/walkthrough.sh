#!/usr/bin/env bash
# Screenshots of the demonstration, phase by phase, for docs/: the updater
# runs under Xvfb against the simulated devices and the local firmware server
# of scripts/demo-updater.sh, driven by vornix-demo-walkthrough.
#   scripts/walkthrough.sh [BUILD_DIR] [dfu|hid] [OUTDIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
route=${2:-dfu}
out=$(realpath -m "${3:-docs/walkthrough-$route}")
cmake --build "$build" --target vornix-demo-walkthrough vornix-simdfu vornix-simhid vornix-fwtool
mkdir -p "$out"
VORNIX_DEMO_COMMAND="$build/tools/demo-walkthrough/vornix-demo-walkthrough $out" \
    xvfb-run -a -s "-screen 0 1280x900x24" ./scripts/demo-updater.sh "$build" "$route"
