#!/usr/bin/env bash
# A short tour of vornix-fwtool on a generated firmware image.
set -euo pipefail
build=${1:-build}
tool="$build/tools/fwtool/vornix-fwtool"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A 4 KiB image with an info block: version 1.07, MCU ID 1E9742, 128 KiB flash, 512-byte pages.
python3 - "$work/app.bin" <<'PY'
import struct, sys
image = bytearray(range(256)) * 16
block = b"ReruZivu" + bytes([1, 7, 0x1E, 0x97, 0x42]) + struct.pack("<IH", 0x20000, 512)
image[0x200:0x200 + len(block)] = block
open(sys.argv[1], "wb").write(image)
PY
objcopy -I binary -O ihex "$work/app.bin" "$work/app.hex"

set -x
"$tool" pack "$work/app.hex" --product DemoPad --version 1.07 --date 5/12/2026 -o "$work/DemoPad.fir"
"$tool" info "$work/DemoPad.fir"
"$tool" unpack "$work/DemoPad.fir" "$work/unpacked.hex"
cmp "$work/app.hex" "$work/unpacked.hex"
"$tool" hexinfo "$work/unpacked.hex"
"$tool" hex2bin "$work/unpacked.hex" "$work/roundtrip.bin"
cmp "$work/app.bin" "$work/roundtrip.bin"

# The vendor's side: a signing key, the release published and signed into the
# folder the firmware server serves as /Firmware/, and the signatures checked.
"$tool" keygen -p "$work/vendor.pub" -s "$work/vendor.key" --no-password
"$tool" publish "$work/app.hex" --product DemoPad --web-name DemoPad --version 1.07 \
    --date 5/12/2026 --to "$work/Firmware" --sign "$work/vendor.key"
cat "$work/Firmware/FirmwareLists.txt"
"$tool" verify "$work/Firmware/DemoPad_1.07.fir" --key "$work/vendor.pub"
"$tool" verify "$work/Firmware/FirmwareLists.txt" --key "$work/vendor.pub"

# Flash the container into a simulated XMEGA DFU bootloader (umockdev) with
# the real avrdude and dfu-programmer, as the updater's programmer route does.
sim="$build/tools/simdfu/vornix-simdfu"
if [ -x "$sim" ] && command -v avrdude >/dev/null && command -v dfu-programmer >/dev/null; then
    HOME="$work" VORNIX_UPDATER_RESOURCES="$PWD/resources" \
        "$sim" --bus 1 --address 7 --events-out "$work/events.txt" -- \
        "$tool" flash-dfu "$work/DemoPad.fir" --part x128a4u --target atxmega128a4u --bus 1 --address 7
    cat "$work/events.txt"
fi
