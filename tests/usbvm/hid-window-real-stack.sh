#!/usr/bin/env bash
# Runs in the usbvm guest as root: the updater's window flashes the HID
# product's shipped firmware through the kernel's own USB stack. systemd-udevd
# runs with the updater's rules; the window (usbvm_updater_window: the
# application delegate and window controller as the updater builds them, on
# Qt's offscreen platform) starts with no device; then a gadget with the IDs
# and "USB Name" of the HID product of resources/Info.json, served by
# vornix-simhid-ffs on FunctionFS, is plugged in. The window's detection finds
# it, UPDATE is pressed, and the window must end with "Firmware update
# completed"; the device's flash must then equal the shipped container's image
# as srec_cat reads its Intel HEX payload.
#
# With VORNIX_USBVM_PRINT_SCREENSHOTS=1 the window's PNGs are printed on
# stdout in base64 between "--- png NAME" and "--- end" lines
# (tests/usbvm/save-window-screenshots.sh decodes them on the host).
#
# From the host: tests/usbvm/usbvm run -- tests/usbvm/hid-window-real-stack.sh BUILD_DIR
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/usbvm/guest-lib.sh
source "$here/guest-lib.sh"
build=${1:?usage: $0 BUILD_DIR}
fwtool=$build/tools/fwtool/vornix-fwtool
device_program=$build/tools/simhid/vornix-simhid-ffs
window=$build/tests/usbvm/usbvm_updater_window
for f in "$fwtool" "$device_program" "$window"; do
    [ -x "$f" ] || fail "$f is not built"
done
resources=$usbvm_source_dir/resources

# The HID product of the device table: its IDs, "USB Name" and shipped file.
mapfile -t product <<<"$(table_product HID 'Vendor ID' 'Product ID' 'Bundled firmware filename' 'USB Name')"
vid=${product[0]} pid=${product[1]} shipped=${product[2]} usb_name=${product[3]:-}
[ -n "$usb_name" ] || fail "no HID product in Info.json"

work=$(mktemp -d)
export XDG_RUNTIME_DIR=$work/runtime TMPDIR=$work HOME=$work/home
mkdir -m 700 "$XDG_RUNTIME_DIR" "$HOME"

# The image the device must hold afterwards: the shipped container's HEX
# payload as srec_cat reads it, over 128 KiB of flash erased to 0xFF. The
# payload has no info block, so it is written with the geometry the updater
# assumes for this product then (128 KiB, pages of 256): the model has it.
flash_size=0x20000
"$fwtool" unpack "$resources/$shipped" "$work/shipped.hex"
srec_cat "$work/shipped.hex" -intel -fill 0xFF 0 "$flash_size" -o "$work/expected.bin" -binary

start_udevd
load_gadget_modules 1 usb_f_fs usbhid hid-generic
make_gadget vornix "$vid" "$pid" "$usb_name" Vornix usbvm-0001
ffs=$work/ffs
add_ffs_function hid "$ffs"
udc=$(udc_number 1)

device='' driver=''
cleanup() {
    echo "" >"$gadget/UDC" 2>/dev/null || true
    for p in $driver $device; do kill -TERM "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap cleanup EXIT

# The window first, with no device: it must notice the device's arrival.
QT_QPA_PLATFORM=offscreen "$window" "$work/shots" >"$work/window.out" 2>"$work/window.err" &
driver=$!

"$device_program" "$ffs" --vid "$vid" --pid "$pid" --product "$usb_name" \
    --flash-size "$flash_size" --page-size 256 --flash-out "$work/flash.bin" \
    ${VORNIX_USBVM_DEVICE_FAULT:+--fault "$VORNIX_USBVM_DEVICE_FAULT"} 2>"$work/device.log" &
device=$!
wait_for 10 test -e "$ffs/ep2"
echo "$udc" >"$gadget/UDC"

status=0
wait "$driver" || status=$?
driver=
# Unbound and ended, the device has written its flash file.
echo "" >"$gadget/UDC"
hidraw_gone() { ! find_hidraw "$vid" "$pid"; }
wait_for 20 hidraw_gone
kill -TERM "$device"
wait "$device" || true
device=

cat "$work/window.out"
if [ "${VORNIX_USBVM_PRINT_SCREENSHOTS:-}" = 1 ]; then
    for png in "$work"/shots/*.png; do
        echo "--- png $(basename "$png")"
        base64 -w 76 "$png"
        echo "--- end"
    done
fi

show_logs() {
    echo "--- window"; cat "$work/window.err"; echo "--- device"; tail -n 20 "$work/device.log"
}
if [ "$status" -ne 0 ]; then
    show_logs; fail "the window did not complete the update (exit $status)"
fi
if ! cmp "$work/expected.bin" "$work/flash.bin"; then
    show_logs; fail "the device's flash differs from the shipped firmware's image"
fi
grep -qxF "outcome: Firmware update completed" "$work/window.out" \
    || fail "the window's outcome line is missing"
echo "PASS: the window wrote $shipped into the HID device"
