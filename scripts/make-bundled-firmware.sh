#!/usr/bin/env bash
# Makes the firmware containers shipped in resources/ for the devices of the
# compatible-device table: a small generated image per product, packed with
# vornix-fwtool. The product name packed into each container must equal the
# table entry's "Device Name". Deterministic: rerunning gives the same files.
#   scripts/make-bundled-firmware.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
tool="$build/tools/fwtool/vornix-fwtool"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# image NAME SIZE SEED: SIZE bytes of a fixed pseudo-random pattern.
image() {
    python3 - "$work/$1.bin" "$2" "$3" <<'PY'
import sys
path, size, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
x, out = seed, bytearray()
for _ in range(size):
    x = (x * 1103515245 + 12345) & 0x7FFFFFFF
    out.append(x >> 16 & 0xFF)
open(path, "wb").write(out)
PY
    objcopy -I binary -O ihex "$work/$1.bin" "$work/$1.hex"
}

image synth 2048 1
"$tool" pack "$work/synth.hex" --product "Vornix Synth" --version 1.0.0 --date 1/12/2026 \
    -o resources/VornixSynth.fir
image pad 4096 2
"$tool" pack "$work/pad.hex" --product "Vornix Pad" --version 1.0.0 --date 1/12/2026 \
    -o resources/VornixPad.fir
