#!/usr/bin/env bash
# Runs in the usbvm guest as root: with systemd-udevd running and the
# updater's rules installed, gadgets of the device table's two products are
# plugged: the HID one (04D8:23F9 "Vornix Pad") and the DFU one (03EB:2FDE).
# The rules tag the HID product's hidraw node and the DFU product's usbfs
# node "uaccess" (access for the user at the seat, granted by an ACL that
# the login manager sets); nothing else opens them to other users, not even
# for reading (a reader could hold the lock a writer takes on the node). A user
# without that access is then told so by `vornix-fwtool flash-hid` and
# `flash-dfu`, not that the device is missing; the same user with access to
# the HID node is not.
#
# From the host:
#   tests/usbvm/usbvm run -- tests/usbvm/udev-permission-hint.sh build/tools/fwtool/vornix-fwtool
set -euo pipefail
# shellcheck source=tests/usbvm/guest-lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/guest-lib.sh"

[ $# -eq 1 ] || { echo "usage: $0 VORNIX_FWTOOL" >&2; exit 2; }
fwtool=$1
hint="The device was found, but this user is not allowed to open it."

load_hid_gadget_modules 2
start_udevd
make_hid_gadget pad 04d8 23f9 "Vornix Pad"
udc_number 1 >"$gadget/UDC"
# The rule for the DFU product looks at the ids only; the function under
# them does not matter.
make_hid_gadget synth 03eb 2fde "ATxmega128A4U DFU"
udc_number 2 >"$gadget/UDC"

wait_for 20 find_hidraw 04d8 23f9
wait_for 20 find_usb_device 03eb 2fde
usbfs=$(printf '/dev/bus/usb/%03d/%03d' "$(cat "$usb/busnum")" "$(cat "$usb/devnum")")
udevadm settle --timeout=30

# tagged NODE: udevd has handled the node and the rules tagged it "uaccess".
tagged() { udevadm info --query=property --name="$1" | grep -q '^TAGS=.*:uaccess:'; }
# closed_to_others NODE: owned by root and its group, and neither read nor
# write for other users, so only a seat ACL lets them open it.
closed_to_others() {
    local mode
    mode=$(stat -c %a "$1")
    if [ "$(stat -c %u:%g "$1")" != 0:0 ] || [ $((8#$mode & 8#006)) -ne 0 ]; then
        fail "$1 is open beyond root: mode $mode, owner $(stat -c %U:%G "$1")"
    fi
}
for node in "$hidraw" "$usbfs"; do
    wait_for 20 tagged "$node"
    closed_to_others "$node"
    echo "$node: $(udevadm info --query=property --name="$node" | grep '^TAGS=') mode $(stat -c %a "$node")"
done

# A user of its own, in the guest's overlay only.
echo "vxuser:x:4242:4242:usbvm test user:/tmp/vxuser:/bin/sh" >>/etc/passwd
echo "vxuser:x:4242:" >>/etc/group
mkdir -p /tmp/vxuser/run
chown -R 4242:4242 /tmp/vxuser
chmod 0700 /tmp/vxuser/run
as_user() {
    setpriv --reuid=4242 --regid=4242 --clear-groups \
        env HOME=/tmp/vxuser XDG_RUNTIME_DIR=/tmp/vxuser/run TMPDIR=/tmp/vxuser "$@"
}
"$fwtool" pack "$usbvm_source_dir/tests/flash/hid/data/info-16k-512.hex" --product Sim \
    --version 1.07 --date 1/2/2026 -o /tmp/vxuser/fw.fir
chown 4242:4242 /tmp/vxuser/fw.fir

# Listing needs no access to the nodes.
listed=$(as_user "$fwtool" devices)
echo "$listed" | grep -q "^Vornix Pad	HID	" || fail "the user's listing lacks the device: '$listed'"

# flash_as_user: runs flash-hid as the user; sets `status` and `errors`.
flash_as_user() {
    status=0
    errors=$(as_user timeout 60 "$fwtool" flash-hid /tmp/vxuser/fw.fir --vid 04D8 --pid 23F9 \
        --allow-unsigned 2>&1 >/dev/null) || status=$?
}
flash_as_user
echo "without access: exit $status: $errors"
[ "$status" = 1 ] || fail "flash-hid without access ended with $status, expected 1"
grep -qF "$hint" <<<"$errors" || fail "flash-hid without access gave no permission hint"

# The DFU route: the programmer (libusb) cannot open the usbfs node, and the
# tool tells why. The gadget is no DFU device; the run ends at the open.
status=0
errors=$(as_user timeout 60 "$fwtool" flash-dfu /tmp/vxuser/fw.fir --part x128a4u \
    --target atxmega128a4u --bus "$(cat "$usb/busnum")" --address "$(cat "$usb/devnum")" \
    --vid 03EB --pid 2FDE --allow-unsigned 2>&1 >/dev/null) || status=$?
echo "flash-dfu without access: exit $status: $errors"
[ "$status" = 1 ] || fail "flash-dfu without access ended with $status, expected 1"
grep -qF "$hint" <<<"$errors" || fail "flash-dfu without access gave no permission hint"

# The access the login manager gives the user at the seat (a user ACL on the
# node; here the node's owner, as the guest has no ACL tools): the same run
# gets past opening the device and says nothing about permissions.
chown 4242 "$hidraw"
flash_as_user
echo "with access: exit $status: $errors"
[ "$status" != 0 ] || fail "flash-hid flashed a gadget that does not speak the bootloader protocol"
[ "$status" != 124 ] || fail "flash-hid with access did not end within 60 s"
! grep -qF "$hint" <<<"$errors" || fail "flash-hid with access still gave the permission hint"
echo "PASS"
