#!/usr/bin/env bash
# Runs in the usbvm guest as root: the updater's window flashes the DFU
# product's shipped firmware through the kernel's own USB stack. systemd-udevd
# runs with the updater's rules; the window (usbvm_updater_window, Qt's
# offscreen platform) starts with no device; then a gadget with the IDs and
# "USB Name" of the DFU product of resources/Info.json, served by
# vornix-simdfu-ffs on FunctionFS, is plugged in. The window's detection finds
# it, UPDATE runs the resource directory's avrdude and dfu-programmer through
# libusb and usbfs at the bus and address it found, and the window must end
# with "Firmware update completed"; the device's flash must then equal the
# shipped container's image as objcopy reads its Intel HEX payload, and the
# application must have been started once, after the write.
#
# VORNIX_USBVM_PRINT_SCREENSHOTS=1 prints the window's PNGs as
# hid-window-real-stack.sh does.
#
# From the host: tests/usbvm/usbvm run -- tests/usbvm/dfu-window-real-stack.sh BUILD_DIR
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/usbvm/guest-lib.sh
source "$here/guest-lib.sh"
build=${1:?usage: $0 BUILD_DIR}
fwtool=$build/tools/fwtool/vornix-fwtool
device_program=$build/tools/simdfu/vornix-simdfu-ffs
window=$build/tests/usbvm/usbvm_updater_window
for f in "$fwtool" "$device_program" "$window"; do
    [ -x "$f" ] || fail "$f is not built"
done
resources=$usbvm_source_dir/resources

mapfile -t product <<<"$(table_product DFU 'Vendor ID' 'Product ID' 'Bundled firmware filename' 'USB Name')"
vid=${product[0]} pid=${product[1]} shipped=${product[2]} usb_name=${product[3]:-}
[ -n "$usb_name" ] || fail "no DFU product in Info.json"

work=$(mktemp -d)
export XDG_RUNTIME_DIR=$work/runtime TMPDIR=$work HOME=$work/home
mkdir -m 700 "$XDG_RUNTIME_DIR" "$HOME"

# The image the device must hold afterwards: the shipped HEX payload as
# objcopy reads it, over the 128 KiB application flash, erased bytes 0xFF.
# Before, the device holds an older image.
flash_size=131072
"$fwtool" unpack "$resources/$shipped" "$work/shipped.hex"
objcopy -I ihex -O binary --gap-fill 0xff --pad-to "$flash_size" "$work/shipped.hex" "$work/expected.bin"
head -c "$flash_size" /dev/zero | tr '\0' '\125' >"$work/old.bin"

start_udevd
load_gadget_modules 1 usb_f_fs
make_gadget vornix-dfu "$vid" "$pid" "$usb_name" ATMEL
ffs=$work/ffs
add_ffs_function dfu "$ffs"
udc=$(udc_number 1)

device='' driver=''
cleanup() {
    echo "" >"$gadget/UDC" 2>/dev/null || true
    for p in $driver $device; do kill -TERM "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap cleanup EXIT

# The window first, with no device: it must notice the device's arrival.
QT_QPA_PLATFORM=offscreen VORNIX_UPDATER_RESOURCES=$resources \
    "$window" "$work/shots" >"$work/window.out" 2>"$work/window.err" &
driver=$!

"$device_program" "$ffs" --flash-in "$work/old.bin" --flash-out "$work/flash.bin" \
    --events-out "$work/events.txt" --ready-file "$work/ready" \
    ${VORNIX_USBVM_DEVICE_FAULT:+--fault "$VORNIX_USBVM_DEVICE_FAULT"} 2>"$work/device.log" &
device=$!
wait_for 10 test -e "$work/ready"
echo "$udc" >"$gadget/UDC"

status=0
wait "$driver" || status=$?
driver=
# The device's flash and requests as they are now.
kill -USR1 "$device"
wait_for 10 test -e "$work/flash.bin" -a -e "$work/events.txt"
echo "" >"$gadget/UDC"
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
if [ "$(tail -n 1 "$work/events.txt")" != start-app ] \
    || [ "$(grep -c '^start-app$' "$work/events.txt")" -ne 1 ]; then
    fail "the application was not started once after the write: $(tr '\n' ' ' <"$work/events.txt")"
fi
grep -qxF "outcome: Firmware update completed" "$work/window.out" \
    || fail "the window's outcome line is missing"
echo "PASS: the window wrote $shipped into the DFU device"
