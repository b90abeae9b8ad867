#!/usr/bin/env bash
# Runs in the usbvm guest as root: flashes the simulated HID bootloader
# through the kernel's own USB stack. The device is the model of tools/simhid
# served on FunctionFS by vornix-simhid-ffs, in a full-speed gadget on
# dummy_hcd with the IDs and product string of the HID product in
# resources/Info.json; the host side is usbhid, hidraw and the system's
# hidapi, driven by the real vornix-fwtool flash-hid.
#
# Cases: a good flash (the device's flash must equal the image, as srec_cat
# reads the HEX); a reply that never comes, a reply with a wrong echo, a
# wrong flash CRC (each: exit 1 and the updater's error text); and the
# device unplugged in the middle of the page writes (exit 1, no hang).
#
# From the host: tests/usbvm/usbvm run -- tests/usbvm/hid-flash-real-stack.sh BUILD_DIR
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/usbvm/guest-lib.sh
source "$here/guest-lib.sh"
source_dir=$usbvm_source_dir
build=${1:?usage: $0 BUILD_DIR}
fwtool=$build/tools/fwtool/vornix-fwtool
device_program=$build/tools/simhid/vornix-simhid-ffs
for f in "$fwtool" "$device_program"; do
    [ -x "$f" ] || fail "$f is not built"
done

# The HID product of the device table: its IDs and its "USB Name".
mapfile -t product <<<"$(table_product HID 'Vendor ID' 'Product ID' 'USB Name')"
vid=${product[0]} pid=${product[1]} usb_name=${product[2]:-}
[ -n "$usb_name" ] || fail "no HID product in Info.json"

work=$(mktemp -d)
export XDG_RUNTIME_DIR=$work/runtime TMPDIR=$work
mkdir -m 700 "$XDG_RUNTIME_DIR"

# The image: 16 KiB of fixed pseudo-random bytes (every page different)
# under the test container's info block (flash 0x4000, pages of 512), as
# Intel HEX; the expected flash is srec_cat's binary of it, 0xFF-filled.
python3 -c '
import random, sys
random.seed(22)
sys.stdout.buffer.write(bytes(random.getrandbits(8) for _ in range(0x4000)))' >"$work/random.bin"
info_hex=$source_dir/tests/flash/hid/data/info-16k-512.hex
srec_cat "$info_hex" -intel "$work/random.bin" -binary -exclude -within "$info_hex" -intel \
    -o "$work/image.hex" -intel
srec_cat "$work/image.hex" -intel -fill 0xFF 0 0x4000 -o "$work/expected.bin" -binary
head -c 16384 /dev/zero >"$work/erased-never.bin" # the model's flash before any erase
"$fwtool" pack "$work/image.hex" --product "Vornix Pad" --version 1.07 --date 1/2/2026 \
    -o "$work/fw.fir" >/dev/null

load_gadget_modules 1 usb_f_fs usbhid hid-generic
make_gadget vornix "$vid" "$pid" "$usb_name" Vornix usbvm-0001
ffs=$work/ffs
add_ffs_function hid "$ffs"
udc=$(udc_number 1)

device=
stop_device() {
    if [ -n "$device" ]; then
        kill -TERM "$device" 2>/dev/null || true
        wait "$device" || true
        device=
    fi
}
trap 'echo "" >"$gadget/UDC" 2>/dev/null || true; stop_device' EXIT

hidraw_node() { find_hidraw "$vid" "$pid"; }
hidraw_gone() { ! hidraw_node; }

# Starts the device program with the model options "$@", binds the gadget
# and waits until the host has the device's hidraw node.
plug() {
    rm -f "$work/flash.bin"
    "$device_program" "$ffs" --vid "$vid" --pid "$pid" --product "$usb_name" \
        --flash-size 0x4000 --page-size 512 --flash-out "$work/flash.bin" "$@" \
        2>"$work/device.log" &
    device=$!
    wait_for 10 test -e "$ffs/ep2"
    echo "$udc" >"$gadget/UDC"
    wait_for 20 hidraw_node
}

# Unbinds the gadget, stops the device program; the flash file is complete then.
unplug() {
    echo "" >"$gadget/UDC"
    wait_for 20 hidraw_gone
    stop_device
}

flash() {
    "$fwtool" flash-hid "$work/fw.fir" --vid "${vid^^}" --pid "${pid^^}" \
        >"$work/out" 2>"$work/err"
}

failed=0
fail() {
    echo "FAIL: $case_name: $*" >&2
    echo "--- stdout"; tail -n 15 "$work/out"; echo "--- stderr"; cat "$work/err"
    echo "--- device"; tail -n 20 "$work/device.log"
    failed=1
}

# A good flash.
case_name="good flash"
start=$SECONDS
plug
status=0; flash || status=$?
unplug
if [ "$status" -ne 0 ]; then
    fail "exit $status"
elif ! cmp "$work/expected.bin" "$work/flash.bin"; then
    fail "the device's flash differs from the image"
elif ! grep -q "Serial:	*VXSIM-000001" "$work/out"; then
    fail "no serial in the output"
else
    echo "PASS: $case_name ($((SECONDS - start))s)"
fi

# Faults of the device's answers: model fault, the error on stderr, the line
# on stdout that says where it failed, and whether the flash must still be
# untouched (the model's flash starts as zeros; any erase or write changes it).
while IFS='|' read -r case_name fault text where untouched; do
    start=$SECONDS
    plug --fault "$fault"
    status=0; flash || status=$?
    unplug
    if [ "$status" -ne 1 ]; then
        fail "exit $status, expected 1"
    elif ! grep -qF "$text" "$work/err"; then
        fail "no \"$text\" on stderr"
    elif [ -n "$where" ] && ! grep -qxF "$where" "$work/out"; then
        fail "no \"$where\" on stdout"
    elif [ "$untouched" = yes ] && ! cmp "$work/flash.bin" "$work/erased-never.bin"; then
        fail "the device was written"
    else
        echo "PASS: $case_name ($((SECONDS - start))s)"
    fi
done <<'CASES'
no reply to the serial request|silent:0C|Couldn't get bootloader info.||yes
no reply to the third page|silent:07:3|Problem updating the firmware|Failed to write to page 2.|no
wrong echo of the fifth page|bad-echo:07:5|Problem updating the firmware|Failed to write to page 4.|no
wrong flash CRC|bad-crc|Problem updating the firmware|Firmware image CRC does not match device.|no
CASES

# Unplugged in the middle of the page writes: the device is slowed (5 ms a
# transfer) so the unbind lands while pages are written.
case_name="unplugged while writing"
start=$SECONDS
plug --latency-us 5000
# Line-buffered, so each page's progress line is in the file when it is written.
stdbuf -oL "$fwtool" flash-hid "$work/fw.fir" --vid "${vid^^}" --pid "${pid^^}" \
    >"$work/out" 2>"$work/err" &
tool=$!
writing() { grep -q '^Writing \.\.\. ' "$work/out"; }
status=0
if wait_for 30 writing; then
    echo "" >"$gadget/UDC"
    wait "$tool" || status=$?
else
    kill "$tool"; wait "$tool" || true; status=-1
fi
wait_for 20 hidraw_gone
stop_device
if [ "$status" -ne 1 ]; then
    fail "exit $status, expected 1"
elif ! grep -qF "Problem updating the firmware" "$work/err"; then
    fail "no \"Problem updating the firmware\" on stderr"
elif cmp -s "$work/expected.bin" "$work/flash.bin"; then
    fail "the whole image was written before the unplug"
else
    echo "PASS: $case_name ($((SECONDS - start))s; last progress: $(grep '^Writing \.\.\. ' "$work/out" | tail -n 1))"
fi

[ "$failed" -eq 0 ] && echo "PASS" || exit 1
