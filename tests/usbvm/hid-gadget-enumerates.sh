#!/usr/bin/env bash
# Runs in the usbvm guest as root: makes a full-speed HID gadget on dummy_hcd
# with the test devices' bootloader IDs (F055:23F8), answered from user space
# through FunctionFS (ffs-hid-device.py), and checks that the kernel's host
# side enumerates it at full speed with a usbfs node, that usbhid gives it a
# hidraw node, and that unbinding the gadget removes it again.
#
# From the host: tests/usbvm/usbvm run -- tests/usbvm/hid-gadget-enumerates.sh
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/usbvm/guest-lib.sh
source "$here/guest-lib.sh"
vid=f055
pid=23f8

load_gadget_modules 1 usb_f_fs usbhid hid-generic
make_gadget vornix "$vid" "$pid" "Vornix HID Bootloader" Vornix usbvm-0001
ffs=/tmp/ffs-hid
add_ffs_function hid "$ffs"
python3 "$here/ffs-hid-device.py" "$ffs" &
device=$!
trap 'kill "$device" 2>/dev/null || true' EXIT

# ep1 appears once the program has written its descriptors.
wait_for 10 test -e "$ffs/ep1"
udc=$(udc_number 1)
start=$SECONDS
echo "$udc" >"$gadget/UDC"

enumerated() { find_usb_device "$vid" "$pid"; }
wait_for 20 enumerated
echo "enumerated: $(basename "$usb") $(cat "$usb/idVendor"):$(cat "$usb/idProduct")" \
     "\"$(cat "$usb/manufacturer") $(cat "$usb/product")\" speed $(cat "$usb/speed") Mb/s" \
     "bus $(cat "$usb/busnum") address $(cat "$usb/devnum") after $((SECONDS - start))s"
[ "$(cat "$usb/speed")" = 12 ] || { echo "FAIL: not full speed" >&2; exit 1; }
# The usbfs node that libusb (and so the programmer tools) opens.
usbfs=$(printf '/dev/bus/usb/%03d/%03d' "$(cat "$usb/busnum")" "$(cat "$usb/devnum")")
wait_for 10 test -c "$usbfs"
echo "usbfs: $usbfs"

hidraw_node() { find_hidraw "$vid" "$pid"; }
wait_for 20 hidraw_node
echo "hidraw: $hidraw"

echo "" >"$gadget/UDC"
gone() { ! enumerated; }
wait_for 20 gone
echo "unbound: the device is gone"
echo "PASS"
