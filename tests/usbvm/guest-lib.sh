# shellcheck shell=bash
# Shell functions for the usbvm guest scripts (sourced, bash): waiting on a
# condition, the device table's products, systemd-udevd with the updater's
# rules, and gadgets on a full-speed dummy_hcd: with a FunctionFS function
# that a device program answers, or with the kernel's own HID function
# (usb_f_hid), which answers enumeration and the HID class requests by itself.

[ -n "${VORNIX_USBVM_GUEST:-}" ] || { echo "run me in the guest: tests/usbvm/usbvm run -- $0" >&2; exit 2; }

usbvm_source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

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

fail() { echo "FAIL: $*" >&2; exit 1; }

# Installs the updater's rules where the package puts them and starts udevd.
# The guest's root is an overlay: the rules stay in the guest.
start_udevd() {
    install -m 0644 "$usbvm_source_dir/packaging/70-vornix-updater.rules" /lib/udev/rules.d/
    # The command runs chrooted into the overlay; udevadm would take that for
    # a chroot without udevd and ignore trigger and settle.
    export SYSTEMD_IGNORE_CHROOT=1
    local udevd=/lib/systemd/systemd-udevd
    [ -x "$udevd" ] || fail "no $udevd (scripts/install-deps.sh installs udev)"
    "$udevd" --daemon
    # Devices that arrived before udevd (the virtio ones) get their database
    # entries; the gadget's arrive while it runs.
    udevadm trigger --action=add
    udevadm settle --timeout=30
}

# table_product PROTOCOL FIELD...: the FIELDs of the device table's first
# product with that protocol, one a line (IDs in lower case, INF1 and INF2
# decoded). Read them with mapfile: the guest has no /dev/fd for <(...).
table_product() {
    python3 - "$usbvm_source_dir/resources/Info.json" "$@" <<'EOF'
import base64, json, sys
path, protocol, fields = sys.argv[1], sys.argv[2], sys.argv[3:]
device = next(d for d in json.load(open(path))["CompatibleDevices"] if d["Protocol"] == protocol)
for field in fields:
    value = device[field]
    if field in ("INF1", "INF2"):
        value = base64.b64decode(value).decode()
    elif field in ("Vendor ID", "Product ID"):
        value = value.lower()
    print(value)
EOF
}

# load_gadget_modules CONTROLLERS MODULE...: configfs, libcomposite and the
# MODULEs (the gadget's function, the host side's drivers), then dummy_hcd
# with CONTROLLERS device controllers (one gadget each); configfs mounted.
load_gadget_modules() {
    local controllers=$1; shift
    # Full speed, as the real devices are; older kernels have no such parameter.
    local speed=()
    if modinfo -F parm dummy_hcd | grep -q '^is_high_speed:'; then speed=(is_high_speed=0); fi
    local module
    for module in configfs libcomposite "$@"; do
        modprobe "$module"
    done
    modprobe dummy_hcd "${speed[@]}" num="$controllers"
    mountpoint -q /sys/kernel/config || mount -t configfs configfs /sys/kernel/config
}

# Loads what a HID gadget of usb_f_hid and its host side need; $1 device
# controllers, default 1.
load_hid_gadget_modules() {
    load_gadget_modules "${1:-1}" usb_f_hid usbhid hid-generic
}

# make_gadget NAME VID PID PRODUCT MANUFACTURER [SERIAL]: a gadget (not yet
# bound) with one configuration and no function yet. Sets `gadget` to its
# configfs directory.
make_gadget() {
    local name=$1 vid=$2 pid=$3 product=$4 manufacturer=$5 serial=${6:-}
    gadget=/sys/kernel/config/usb_gadget/$name
    mkdir "$gadget"
    echo "0x$vid" >"$gadget/idVendor"
    echo "0x$pid" >"$gadget/idProduct"
    echo 0x0100 >"$gadget/bcdDevice"
    echo 0x0200 >"$gadget/bcdUSB"
    mkdir "$gadget/strings/0x409"
    echo "$manufacturer" >"$gadget/strings/0x409/manufacturer"
    echo "$product" >"$gadget/strings/0x409/product"
    if [ -n "$serial" ]; then echo "$serial" >"$gadget/strings/0x409/serialnumber"; fi
    mkdir "$gadget/configs/c.1"
    echo 100 >"$gadget/configs/c.1/MaxPower"
}

# add_ffs_function NAME DIR: a FunctionFS function in `gadget`'s
# configuration, mounted at DIR for the device program that answers it.
add_ffs_function() {
    mkdir "$gadget/functions/ffs.$1"
    ln -s "$gadget/functions/ffs.$1" "$gadget/configs/c.1/"
    mkdir -p "$2"
    mount -t functionfs "$1" "$2"
}

# make_hid_gadget NAME VID PID PRODUCT: a gadget (not yet bound) with one HID
# interface, a vendor-defined collection with a 64-byte input and a 64-byte
# feature report. Sets `gadget` to its configfs directory.
make_hid_gadget() {
    make_gadget "$1" "$2" "$3" "$4" Vornix usbvm-0001
    local function=$gadget/functions/hid.usb0
    mkdir "$function"
    echo 0 >"$function/protocol"
    echo 0 >"$function/subclass"
    echo 64 >"$function/report_length"
    printf '\x06\x00\xff\x09\x01\xa1\x01\x15\x00\x26\xff\x00\x75\x08\x95\x40\x09\x01\x81\x02\x09\x01\xb1\x02\xc0' \
        >"$function/report_desc"
    ln -s "$function" "$gadget/configs/c.1/"
}

# The device controller number $1 (from 1) that dummy_hcd made.
udc_number() {
    local udc
    udc=$(find /sys/class/udc -mindepth 1 -maxdepth 1 -printf "%f\n" | sort | sed -n "${1}p")
    [ -n "$udc" ] || fail "dummy_hcd made no device controller number $1"
    echo "$udc"
}

# find_usb_device VID PID: sets `usb` to the sysfs directory of the device.
find_usb_device() {
    local d
    for d in /sys/bus/usb/devices/*; do
        if [ "$(cat "$d/idVendor" 2>/dev/null)" = "$1" ] \
            && [ "$(cat "$d/idProduct" 2>/dev/null)" = "$2" ]; then
            # shellcheck disable=SC2034 # the result, for the caller
            usb=$d
            return 0
        fi
    done
    return 1
}

# find_hidraw VID PID: sets `hidraw` to the /dev node of the device's hidraw.
find_hidraw() {
    local h
    for h in /sys/class/hidraw/hidraw*; do
        # The HID device's name is bus:vendor:product.instance, in capitals.
        case $(basename "$(readlink -f "$h/device")") in
            *":${1^^}:${2^^}."*) hidraw=/dev/$(basename "$h"); [ -c "$hidraw" ] && return 0 ;;
        esac
    done
    return 1
}
