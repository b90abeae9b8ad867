#!/usr/bin/env bash
# Screenshots of the demonstration, phase by phase, for docs/: the updater
# runs under Xvfb against the simulated devices and the local firmware server
# of scripts/demo-updater.sh, driven by vornix-demo-walkthrough. The device is
# plugged in after the help text has come up. It fails when a text of the
# window is cut off in any phase. The window speaks the session's language:
#   scripts/walkthrough.sh [BUILD_DIR] [dfu|hid] [OUTDIR]
#   LANG=de_DE.UTF-8 scripts/walkthrough.sh build dfu docs/walkthrough-de
#   QT_SCALE_FACTOR=2 scripts/walkthrough.sh build hid /tmp/hidpi
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
route=${2:-dfu}
out=$(realpath -m "${3:-docs/walkthrough-$route}")
cmake --build "$build" --target vornix-demo-walkthrough vornix-simdfu vornix-simhid vornix-fwtool
mkdir -p "$out"
VORNIX_DEMO_PLUG_DELAY_MS=${VORNIX_DEMO_PLUG_DELAY_MS:-13000} \
VORNIX_DEMO_COMMAND="$build/tools/demo-walkthrough/vornix-demo-walkthrough $out" \
    xvfb-run -a -s "-screen 0 1280x900x24" ./scripts/demo-updater.sh "$build" "$route"
