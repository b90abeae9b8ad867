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
vid=f055
pid=23f8

[ -n "${VORNIX_USBVM_GUEST:-}" ] || { echo "run me in the guest: tests/usbvm/usbvm run -- $0" >&2; exit 2; }

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
    local seconds=$1; shift
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        if [ "$SECONDS" -ge "$deadline" ]; then
            echo "FAIL: gave up after ${seconds}s waiting for: $*" >&2
            return 1
        fi
        sleep 0.1
    done
}

# Full speed, as the real devices are; older kernels have no such parameter.
speed=()
if modinfo -F parm dummy_hcd | grep -q '^is_high_speed:'; then speed=(is_high_speed=0); fi
for module in configfs libcomposite usb_f_fs usbhid hid-generic; do
    modprobe "$module"
done
modprobe dummy_hcd "${speed[@]}"

configfs=/sys/kernel/config
mountpoint -q "$configfs" || mount -t configfs configfs "$configfs"
gadget=$configfs/usb_gadget/vornix
mkdir "$gadget"
echo "0x$vid" >"$gadget/idVendor"
echo "0x$pid" >"$gadget/idProduct"
echo 0x0100 >"$gadget/bcdDevice"
echo 0x0200 >"$gadget/bcdUSB"
mkdir "$gadget/strings/0x409"
echo "Vornix" >"$gadget/strings/0x409/manufacturer"
echo "Vornix HID Bootloader" >"$gadget/strings/0x409/product"
echo "usbvm-0001" >"$gadget/strings/0x409/serialnumber"
mkdir "$gadget/configs/c.1"
echo 100 >"$gadget/configs/c.1/MaxPower"
mkdir "$gadget/functions/ffs.hid"
ln -s "$gadget/functions/ffs.hid" "$gadget/configs/c.1/"

ffs=/tmp/ffs-hid
mkdir -p "$ffs"
mount -t functionfs hid "$ffs"
python3 "$here/ffs-hid-device.py" "$ffs" &
device=$!
trap 'kill "$device" 2>/dev/null || true' EXIT

# ep1 appears once the program has written its descriptors.
wait_for 10 test -e "$ffs/ep1"
udc=$(ls /sys/class/udc | head -n 1)
[ -n "$udc" ] || { echo "FAIL: dummy_hcd made no device controller" >&2; exit 1; }
start=$SECONDS
echo "$udc" >"$gadget/UDC"

enumerated() {
    local d
    for d in /sys/bus/usb/devices/*; do
        if [ "$(cat "$d/idVendor" 2>/dev/null)" = "$vid" ] \
            && [ "$(cat "$d/idProduct" 2>/dev/null)" = "$pid" ]; then
            usb=$d
            return 0
        fi
    done
    return 1
}
wait_for 20 enumerated
echo "enumerated: $(basename "$usb") $(cat "$usb/idVendor"):$(cat "$usb/idProduct")" \
     "\"$(cat "$usb/manufacturer") $(cat "$usb/product")\" speed $(cat "$usb/speed") Mb/s" \
     "bus $(cat "$usb/busnum") address $(cat "$usb/devnum") after $((SECONDS - start))s"
[ "$(cat "$usb/speed")" = 12 ] || { echo "FAIL: not full speed" >&2; exit 1; }
# The usbfs node that libusb (and so the programmer tools) opens.
usbfs=$(printf '/dev/bus/usb/%03d/%03d' "$(cat "$usb/busnum")" "$(cat "$usb/devnum")")
wait_for 10 test -c "$usbfs"
echo "usbfs: $usbfs"

hidraw_node() {
    local h
    for h in /sys/class/hidraw/hidraw*; do
        # The HID device's name is bus:vendor:product.instance, in capitals.
        case $(basename "$(readlink -f "$h/device")") in
            *":${vid^^}:${pid^^}."*) hidraw=/dev/$(basename "$h"); [ -c "$hidraw" ] && return 0 ;;
        esac
    done
    return 1
}
wait_for 20 hidraw_node
echo "hidraw: $hidraw"

echo "" >"$gadget/UDC"
gone() { ! enumerated; }
wait_for 20 gone
echo "unbound: the device is gone"
echo "PASS"
