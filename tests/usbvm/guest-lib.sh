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

# station_environment: a fresh work directory, `work`, and the updater's
# environment pointing into it: the runtime directory, TMPDIR, HOME with its
# folder of saved copies, and the shipped resources. (The device locks are
# taken on the devices' own nodes, on the guest's devtmpfs.)
station_environment() {
    work=$(mktemp -d)
    export XDG_RUNTIME_DIR=$work/runtime TMPDIR=$work HOME=$work/home
    export VORNIX_UPDATER_RESOURCES=$usbvm_source_dir/resources
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    mkdir -p "$HOME/.vornix-updater-files"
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

# ---------------------------------------------------------------------------
# Several product gadgets at once: gadget I (from 1) on device controller I
# of dummy_hcd, with the IDs and "USB Name" of the device table's product of
# a protocol and a USB serial number of its own, served on its own
# FunctionFS mount by the front end of that protocol (vornix-simhid-ffs for
# HID, vornix-simdfu-ffs for DFU). Each gadget's files are in WORK/gI:
# ffs/ (the mount), flash.bin (the device's flash, written by its front end),
# device.log, and for DFU flash-in.bin (the flash it starts with: an older
# image, 0x55 bytes) and events.txt (what the bootloader was asked).
#
#   product_gadgets_init BUILD_DIR WORK COUNT   # modules, dummy_hcd num=COUNT
#   add_product_gadget I HID|DFU SERIAL          # made, not plugged
#   plug_gadget I [FRONT-END OPTION]...          # front end started, bound, enumerated
#   plug_gadgets I...                            # several at once, default options
#   unbind_gadget I / bind_gadget I              # unplug / replug, front end kept
#   unplug_gadget I                              # unbound, front end ended: flash.bin whole
#   snapshot_gadget I                            # DFU: flash.bin and events.txt as they are now
#   unplug_all_gadgets                           # for an EXIT trap
#
# The HID front end models a flash of hid_flash_size bytes in pages of
# hid_page_size (settable before plug_gadget); it writes flash.bin when the
# gadget is unbound and when it ends. After bind_gadget, `gadget_usb[I]` is
# the host's sysfs directory of the device (busnum, devnum, serial) and, for
# HID, `gadget_hidraw[I]` its /dev/hidrawN.

declare -A gadget_protocol gadget_serial gadget_config gadget_udc gadget_dir \
    gadget_vid gadget_pid gadget_name gadget_program gadget_usb gadget_hidraw product_fields
hid_flash_size=0x4000
hid_page_size=512

product_gadgets_init() {
    gadgets_build=$1 gadgets_work=$2
    load_gadget_modules "$3" usb_f_fs usbhid hid-generic
}

add_product_gadget() {
    local i=$1 protocol=$2 serial=$3 product manufacturer=Vornix
    # Python starts slowly over 9p: each protocol's product is read once.
    [ -n "${product_fields[$protocol]:-}" ] ||
        product_fields[$protocol]=$(table_product "$protocol" 'Vendor ID' 'Product ID' 'USB Name')
    mapfile -t product <<<"${product_fields[$protocol]}"
    [ -n "${product[2]:-}" ] || fail "no $protocol product in Info.json"
    [ "$protocol" = DFU ] && manufacturer=ATMEL
    gadget_protocol[$i]=$protocol gadget_serial[$i]=$serial
    gadget_vid[$i]=${product[0]} gadget_pid[$i]=${product[1]} gadget_name[$i]=${product[2]}
    gadget_dir[$i]=$gadgets_work/g$i
    mkdir -p "${gadget_dir[$i]}"
    make_gadget "vornix-$i" "${product[0]}" "${product[1]}" "${product[2]}" "$manufacturer" "$serial"
    gadget_config[$i]=$gadget
    add_ffs_function "g$i" "${gadget_dir[$i]}/ffs"
    gadget_udc[$i]=$(udc_number "$i")
    if [ "$protocol" = DFU ]; then
        head -c 131072 /dev/zero | tr '\0' '\125' >"${gadget_dir[$i]}/flash-in.bin"
    fi
}

# Starts gadget I's front end with the options given and waits until its
# function's descriptors are in (the gadget can then be bound). The front
# ends run at a real-time priority: a real device answers in its own
# hardware, but these share the guest's one CPU with the host side, and the
# programmer tools starting beside a HID write would otherwise delay a reply
# past the bootloader protocol's reply time.
start_gadget_device() {
    local i=$1; shift
    local dir=${gadget_dir[$i]}
    local priority=(chrt --fifo 10)
    rm -f "$dir/flash.bin" "$dir/ready"
    if [ "${gadget_protocol[$i]}" = HID ]; then
        "${priority[@]}" "$gadgets_build/tools/simhid/vornix-simhid-ffs" "$dir/ffs" --vid "${gadget_vid[$i]}" \
            --pid "${gadget_pid[$i]}" --product "${gadget_name[$i]}" --serial "${gadget_serial[$i]}" \
            --flash-size "$hid_flash_size" --page-size "$hid_page_size" --flash-out "$dir/flash.bin" \
            "$@" 2>"$dir/device.log" &
        gadget_program[$i]=$!
        wait_for 10 test -e "$dir/ffs/ep2"
    else
        rm -f "$dir/events.txt"
        "${priority[@]}" "$gadgets_build/tools/simdfu/vornix-simdfu-ffs" "$dir/ffs" --flash-in "$dir/flash-in.bin" \
            --flash-out "$dir/flash.bin" --events-out "$dir/events.txt" --ready-file "$dir/ready" \
            "$@" 2>"$dir/device.log" &
        gadget_program[$i]=$!
        wait_for 10 test -e "$dir/ready"
    fi
}

# Sets `serial_usb` to the host's sysfs directory of the USB device with
# serial number $1. Shell built-ins only: a process costs a good part of a
# second in the guest.
usb_device_with_serial() {
    local d serial
    for d in /sys/bus/usb/devices/*; do
        if [ -e "$d/idVendor" ] && read -r serial 2>/dev/null <"$d/serial" && [ "$serial" = "$1" ]; then
            serial_usb=$d
            return 0
        fi
    done
    return 1
}

# Gadget I is enumerated: its usb_device is there, with its usbfs node, and
# a HID gadget's hidraw node too. Sets gadget_usb[I] (and gadget_hidraw[I]).
gadget_enumerated() {
    local i=$1 busnum devnum node usbfs
    usb_device_with_serial "${gadget_serial[$i]}" || return 1
    read -r busnum <"$serial_usb/busnum" && read -r devnum <"$serial_usb/devnum" || return 1
    printf -v usbfs '/dev/bus/usb/%03d/%03d' "$busnum" "$devnum"
    [ -c "$usbfs" ] || return 1
    if [ "${gadget_protocol[$i]}" = HID ]; then
        # <device>/<interface>/<HID device>/hidraw/hidrawN
        for node in "$serial_usb"/*:*/*/hidraw/hidraw*; do
            [ -c "/dev/${node##*/}" ] || return 1
            # shellcheck disable=SC2034 # for the caller
            gadget_hidraw[$i]=/dev/${node##*/}
        done
        [ -n "${gadget_hidraw[$i]:-}" ] || return 1
    fi
    # shellcheck disable=SC2034 # for the caller
    gadget_usb[$i]=$serial_usb
}
gadget_gone() { ! usb_device_with_serial "${gadget_serial[$1]}"; }

bind_gadget() {
    echo "${gadget_udc[$1]}" >"${gadget_config[$1]}/UDC"
    wait_for 20 gadget_enumerated "$1"
}

unbind_gadget() {
    gadget_hidraw[$1]=''
    echo "" >"${gadget_config[$1]}/UDC"
    wait_for 20 gadget_gone "$1"
}

plug_gadget() {
    start_gadget_device "$@"
    bind_gadget "$1"
}

# plug_gadgets I...: plugs the gadgets at once (default options) and waits
# until the host has enumerated each: faster than one after another.
plug_gadgets() {
    local i
    for i in "$@"; do start_gadget_device "$i"; done
    for i in "$@"; do echo "${gadget_udc[$i]}" >"${gadget_config[$i]}/UDC"; done
    for i in "$@"; do wait_for 30 gadget_enumerated "$i"; done
}

# Unbinds gadget I first (the function goes away with its program) and ends
# its front end, which then writes flash.bin whole.
unplug_gadget() {
    local i=$1
    if [ -n "$(cat "${gadget_config[$i]}/UDC" 2>/dev/null)" ]; then unbind_gadget "$i"; fi
    if [ -n "${gadget_program[$i]:-}" ]; then
        kill -TERM "${gadget_program[$i]}" 2>/dev/null || true
        wait "${gadget_program[$i]}" || true
        gadget_program[$i]=
    fi
}

snapshot_gadget() {
    local dir=${gadget_dir[$1]}
    [ "${gadget_protocol[$1]}" = DFU ] || fail "the HID front end writes its flash when unbound, not on request"
    rm -f "$dir/flash.bin" "$dir/events.txt"
    kill -USR1 "${gadget_program[$1]}"
    wait_for 10 test -e "$dir/flash.bin" -a -e "$dir/events.txt"
}

unplug_all_gadgets() {
    local i
    for i in "${!gadget_config[@]}"; do
        echo "" >"${gadget_config[$i]}/UDC" 2>/dev/null || true
    done
    for i in "${!gadget_program[@]}"; do
        [ -z "${gadget_program[$i]}" ] || kill -TERM "${gadget_program[$i]}" 2>/dev/null || true
    done
    wait 2>/dev/null || true
}
