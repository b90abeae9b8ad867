#!/usr/bin/env bash
# Runs in the usbvm guest as root: with systemd-udevd running and the
# updater's rules installed, a gadget of the device table's HID product
# (04D8:23F9, product string "Vornix Pad") is plugged, unplugged and plugged
# again (bound to and unbound from dummy_hcd). The updater's detector
# (usbvm_detect_watch) must publish it with the bus number and address the
# kernel gave it, clear it when it goes, and follow it to its new address;
# `vornix-fwtool devices` must list it at each address and not list it when
# it is gone.
#
# From the host:
#   tests/usbvm/usbvm run -- tests/usbvm/udev-detects-device.sh \
#       build/tests/usbvm/usbvm_detect_watch build/tools/fwtool/vornix-fwtool
set -euo pipefail
# shellcheck source=tests/usbvm/guest-lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/guest-lib.sh"

[ $# -eq 2 ] || { echo "usage: $0 USBVM_DETECT_WATCH VORNIX_FWTOOL" >&2; exit 2; }
watcher=$1
fwtool=$2
vid=04d8
pid=23f9

load_hid_gadget_modules 1
start_udevd
make_hid_gadget pad "$vid" "$pid" "Vornix Pad"
udc=$(udc_number 1)

log=/tmp/detect-watch.log
"$watcher" >"$log" 2>/tmp/detect-watch.err &
watcher_pid=$!
trap 'kill "$watcher_pid" 2>/dev/null || true' EXIT
# The lines after "ready": what the detector published since it was up.
published() { sed -n '/^ready$/,$p' "$log" | tail -n +2; }
published_count() { [ "$(published | wc -l)" -ge "$1" ]; }
wait_for 20 grep -qx ready "$log"
[ -z "$(published)" ] || fail "a record before any device was plugged: $(published)"

# plug: binds the gadget, waits until udevd has handled the device and sets
# `bus` and `address` to what the kernel gave it.
plug() {
    echo "$udc" >"$gadget/UDC"
    wait_for 20 find_usb_device "$vid" "$pid"
    udevadm settle --timeout=30
    bus=$(cat "$usb/busnum")
    address=$(cat "$usb/devnum")
    echo "plugged at bus $bus address $address"
}
unplug() {
    echo "" >"$gadget/UDC"
    gone() { ! find_usb_device "$vid" "$pid"; }
    wait_for 20 gone
    udevadm settle --timeout=30
}
# expect_listing TEXT: what `vornix-fwtool devices` prints now.
expect_listing() {
    local listed
    listed=$("$fwtool" devices)
    [ "$listed" = "$1" ] || fail "vornix-fwtool devices printed '$listed', expected '$1'"
}

plug
first_address=$address
wait_for 20 published_count 1
expect_listing "$(printf 'Vornix Pad\tHID\t%s\t%s' "$bus" "$address")"

unplug
wait_for 20 published_count 2
expect_listing ""

plug
[ "$address" != "$first_address" ] || fail "the device kept address $address after re-binding"
wait_for 20 published_count 3
expect_listing "$(printf 'Vornix Pad\tHID\t%s\t%s' "$bus" "$address")"

expected=$(printf '%s\n' "plugged Vornix Pad bus $bus address $first_address" none \
    "plugged Vornix Pad bus $bus address $address")
if [ "$(published)" != "$expected" ]; then
    echo "FAIL: the detector published:" >&2; published >&2
    echo "expected:" >&2; echo "$expected" >&2
    cat /tmp/detect-watch.err >&2
    exit 1
fi
echo "detector: $(published | tr '\n' ';')"
echo "PASS"
