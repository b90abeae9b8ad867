#!/usr/bin/env bash
# Times the whole `vornix-fwtool hexinfo` process beside objcopy converting
# the same full-image HEX file (about 750 kB); the tool should not be slower.
# Usage: benchmarks/hexinfo-vs-objcopy.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
tool="$build/tools/fwtool/vornix-fwtool"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c $((0x41000)) /dev/urandom > "$work/image.bin"
objcopy -I binary -O ihex "$work/image.bin" "$work/image.hex"
hyperfine -N --warmup 20 --runs 200 \
    "$tool hexinfo $work/image.hex" \
    "objcopy -I ihex -O binary $work/image.hex $work/out.bin"
