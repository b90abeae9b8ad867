#!/usr/bin/env bash
# Times the whole `vornix-fwtool hexinfo` process beside objcopy converting
# the same full-image HEX file (about 750 kB); the tool should not be slower.
# Usage: benchmarks/hexinfo-vs-objcopy.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
tool="$build/tools/fwtool/vornix-fwtool"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Random bytes with an info block that declares the whole buffer as flash
# (without one, the default 128 KiB would leave most of the data outside).
python3 - "$work/image.bin" <<'PY'
import os, struct, sys
image = bytearray(os.urandom(0x41000))
block = b"ReruZivu" + bytes([1, 0, 0x1E, 0x97, 0x42]) + struct.pack("<IH", 0x41000, 512)
image[0x200:0x200 + len(block)] = block
open(sys.argv[1], "wb").write(image)
PY
objcopy -I binary -O ihex "$work/image.bin" "$work/image.hex"
hyperfine -N --warmup 20 --runs 200 \
    "$tool hexinfo $work/image.hex" \
    "objcopy -I ihex -O binary $work/image.hex $work/out.bin"
