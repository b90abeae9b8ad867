#!/usr/bin/env bash
# Runs in the usbvm guest as root: the programmer-tool route on the kernel's
# own USB stack. The simulated XMEGA DFU bootloader (vornix-simdfu-ffs) is a
# full-speed gadget on dummy_hcd with the DFU product of the device table
# (its vendor id, product id and USB name), and `vornix-fwtool flash-dfu`
# writes a container into it with the real avrdude and dfu-programmer through
# libusb and usbfs, named by the resource directory.
#
# 1. At a bus and address where no device is (another address on the
#    device's bus, the device's address on another bus), flash-dfu finds no
#    device to lock and refuses before any tool runs, and the device's flash
#    (an older image) is untouched, nothing erased or started.
# 2. At the device's bus and address, flash-dfu exits 0, the device's flash
#    is the image (as objcopy reads the HEX file, erased bytes 0xFF), and the
#    launch step started the application once, after the write.
# 3. A device that reads back other bytes than were written fails the
#    verification: flash-dfu exits 1 and does not start the application.
#
# From the host:
#   tests/usbvm/usbvm run -- tests/usbvm/dfu-gadget-flashes.sh \
#       build/tools/fwtool/vornix-fwtool build/tools/simdfu/vornix-simdfu-ffs
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/usbvm/guest-lib.sh
source "$here/guest-lib.sh"
source=$usbvm_source_dir
[ $# -eq 2 ] || { echo "usage: $0 FWTOOL SIMDFU_FFS" >&2; exit 2; }
fwtool=$1
simdfu=$2
resources=$source/resources
hex=$source/tests/flash/dfu/data/xmega-image.hex
flash_size=131072

# The table's DFU product: ids, USB name, the programmer's part and the
# launch tool's target.
mapfile -t product <<<"$(table_product DFU 'Vendor ID' 'Product ID' 'USB Name' INF1 INF2)"
vid=${product[0]} pid=${product[1]} name=${product[2]} part=${product[3]} target=${product[4]:-}
[ -n "$target" ] || fail "no DFU product in Info.json"

work=$(mktemp -d)
"$fwtool" pack "$hex" --product XmegaTest --version 2.0 --date 1/2/2026 -o "$work/image.fir" >/dev/null
objcopy -I ihex -O binary --gap-fill 0xff --pad-to "$flash_size" "$hex" "$work/expected.bin"
# The device holds an older image before the first flash.
head -c "$flash_size" /dev/zero | tr '\0' '\125' >"$work/old.bin"

load_gadget_modules 1 usb_f_fs
make_gadget vornix-dfu "$vid" "$pid" "$name" ATMEL
ffs=$work/ffs
add_ffs_function dfu "$ffs"
udc=$(udc_number 1)

# Starts the device program with an older image in its flash (and the
# options given), and binds the gadget once its descriptors are in.
plug() {
    rm -f "$work/ready"
    "$simdfu" "$ffs" --flash-in "$work/old.bin" --flash-out "$work/flash.bin" \
        --events-out "$work/events.txt" --ready-file "$work/ready" "$@" &
    device=$!
    wait_for 10 test -e "$work/ready"
    echo "$udc" >"$gadget/UDC"
    wait_for 20 enumerated
    wait_for 10 test -c "$(printf '/dev/bus/usb/%03d/%03d' "$(cat "$usb/busnum")" "$(cat "$usb/devnum")")"
}

# Unbinds the gadget (first: the function goes away with the program) and
# ends the device program.
unplug() {
    echo "" >"$gadget/UDC"
    kill -TERM "$device"
    wait "$device" || fail "vornix-simdfu-ffs exited $?"
    device=
}
trap '[ -z "${device:-}" ] || kill "$device" 2>/dev/null || true' EXIT

enumerated() { find_usb_device "$vid" "$pid"; }
plug
[ "$(cat "$usb/product")" = "$name" ] || fail "product string $(cat "$usb/product")"
# The bus and address come from the updater's own detection, as the window
# hands them to the tools; sysfs must agree.
listed=$(VORNIX_UPDATER_RESOURCES=$resources "$fwtool" devices)
bus=$(printf '%s\n' "$listed" | awk -F'\t' '$2 == "DFU" { print $3 }')
address=$(printf '%s\n' "$listed" | awk -F'\t' '$2 == "DFU" { print $4 }')
[ "$bus" = "$(cat "$usb/busnum")" ] && [ "$address" = "$(cat "$usb/devnum")" ] ||
    fail "vornix-fwtool devices printed '$listed'; sysfs says bus $(cat "$usb/busnum") address $(cat "$usb/devnum")"
echo "device: $vid:$pid \"$name\" bus $bus address $address speed $(cat "$usb/speed") Mb/s"

# Writes the device's flash and events as they are now, and waits for them.
snapshot() {
    rm -f "$work/flash.bin" "$work/events.txt"
    kill -USR1 "$device"
    wait_for 10 test -e "$work/flash.bin" -a -e "$work/events.txt"
}

flash_dfu() {
    HOME=$work VORNIX_UPDATER_RESOURCES=$resources \
        "$fwtool" flash-dfu "$work/image.fir" --part "$part" --target "$target" "$@"
}

# Another address on the device's bus, the device's address on another bus.
for other in "$bus $((address + 1))" "$((bus + 1)) $address"; do
    set -- $other
    echo "-- no device at bus $1 address $2"
    status=0
    output=$(flash_dfu --bus "$1" --address "$2" 2>&1) || status=$?
    echo "$output"
    [ "$status" -eq 1 ] || fail "flash-dfu at bus $1 address $2 exited $status"
    # Nothing there to lock: refused before any tool runs.
    grep -q "Cannot find the device to lock (the USB device at bus $1, address $2 is not plugged in)" \
        <<<"$output" || fail "flash-dfu did not name the missing device"
    ! grep -q 'log: ' <<<"$output" || fail "a tool ran for a device that is not there"
    snapshot
    cmp -s "$work/flash.bin" "$work/old.bin" || fail "the device's flash was touched"
    [ ! -s "$work/events.txt" ] || fail "the device was asked: $(tr '\n' ' ' <"$work/events.txt")"
done

echo "-- the device's address: $address"
start=$SECONDS
status=0
output=$(flash_dfu --bus "$bus" --address "$address" 2>&1) || status=$?
echo "$output" | tr '\r' '\n' | grep -v '^Writing\|^Reading' || true
echo "flash-dfu exited $status after $((SECONDS - start))s"
if [ "$status" -ne 0 ]; then
    log=${output##*log: }
    [ ! -f "$log" ] || tail -n 15 "$log" >&2
    fail "flash-dfu exited $status"
fi
snapshot
cmp "$work/flash.bin" "$work/expected.bin" || fail "the device's flash is not the image"
mapfile -t events <"$work/events.txt"
echo "events: ${events[*]}"
[ "${events[0]:-}" = erase ] || fail "the first request was not the chip erase"
[ "${events[-1]:-}" = start-app ] || fail "the application was not started after the write"
[ "$(grep -c '^start-app$' "$work/events.txt")" -eq 1 ] || fail "the application was started more than once"
grep -q '^write 0 ' "$work/events.txt" || fail "nothing was written to the flash"

unplug

# A device that reads back other bytes than were written: avrdude's
# verification fails, flash-dfu exits 1 and the launch step does not run.
echo "-- a device that reads back wrong"
plug --fault corrupt-upload
status=0
output=$(flash_dfu --bus "$(cat "$usb/busnum")" --address "$(cat "$usb/devnum")" 2>&1) || status=$?
[ "$status" -eq 1 ] || fail "flash-dfu into a device that reads back wrong exited $status"
log=${output##*log: }
grep -q 'verification mismatch' "$log" || fail "the failure log has not the mismatch: $(cat "$log")"
snapshot
grep -q '^erase$' "$work/events.txt" || fail "the write did not start: $(cat "$work/events.txt")"
! grep -q '^start-app$' "$work/events.txt" || fail "the application was started after a failed verification"
unplug
trap - EXIT
echo "PASS"
