#!/usr/bin/env bash
# The HID flash on the kernel's own USB stack beside the bare exchange, in
# one usbvm guest: `vornix-fwtool flash-hid` (container decoding, Qt module,
# HEX loader, system hidapi on hidraw) and bench_hid_bare_hidraw (the same
# reports on the hidraw node, nothing else) flash the same 32 KiB image into
# the simulated HID bootloader served by vornix-simhid-ffs through usbhid,
# hidraw and a full-speed gadget on dummy_hcd. The gadget is set up once;
# the two programs then run alternately, RUNS times each (default 5), and
# the medians and their ratio are printed. Target: 1.05 or less.
#
# From the host, with a tree configured with -DVORNIX_BUILD_BENCHMARKS=ON:
#   tests/usbvm/usbvm run --timeout 400 [--env RUNS=N] -- benchmarks/hid-real-stack.sh BUILD_DIR
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/usbvm/guest-lib.sh
source "$here/../tests/usbvm/guest-lib.sh"
build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
runs=${RUNS:-5}
fwtool=$build/tools/fwtool/vornix-fwtool
bare=$build/benchmarks/bench_hid_bare_hidraw
device_program=$build/tools/simhid/vornix-simhid-ffs

for f in "$fwtool" "$bare" "$device_program"; do
    [ -x "$f" ] || fail "$f is not built"
done

mapfile -t product <<<"$(table_product HID 'Vendor ID' 'Product ID' 'USB Name')"
vid=${product[0]} pid=${product[1]} usb_name=${product[2]:-}

work=$(mktemp -d)
export XDG_RUNTIME_DIR=$work/runtime TMPDIR=$work
mkdir -m 700 "$XDG_RUNTIME_DIR"

python3 - "$work/flash.bin" <<'PY'
import random, sys
random.seed(22)
flash = bytearray(random.getrandbits(8) for _ in range(0x8000))
info = b"ReruZivu" + bytes([1, 7, 0x5A, 0x31, 0x07]) + (0x8000).to_bytes(4, "little") + (512).to_bytes(2, "little")
flash[0x100:0x100 + len(info)] = info
open(sys.argv[1], "wb").write(flash)
PY
srec_cat "$work/flash.bin" -binary -o "$work/image.hex" -intel
"$fwtool" pack "$work/image.hex" --product "Vornix Pad" --version 1.07 --date 1/2/2026 \
    -o "$work/fw.fir" >/dev/null

load_gadget_modules 1 usb_f_fs usbhid hid-generic
make_gadget vornix "$vid" "$pid" "$usb_name" Vornix
ffs=$work/ffs
add_ffs_function hid "$ffs"
udc=$(udc_number 1)

"$device_program" "$ffs" --vid "$vid" --pid "$pid" --product "$usb_name" \
    --flash-size 0x8000 --page-size 512 --flash-out "$work/device-flash.bin" 2>"$work/device.log" &
device=$!
trap 'echo "" >"$gadget/UDC" 2>/dev/null || true; kill -TERM "$device" 2>/dev/null || true' EXIT
wait_for 10 test -e "$ffs/ep2"
echo "$udc" >"$gadget/UDC"

find_node() { find_hidraw "$vid" "$pid"; }
wait_for 20 find_node
node=$hidraw

# Runs "$@" once, expecting exit status $2, and appends its wall time in
# seconds to the file $1.
timed() {
    local times=$1 expected=$2; shift 2
    local start=$EPOCHREALTIME status=0
    "$@" >"$work/out" 2>"$work/err" || status=$?
    local end=$EPOCHREALTIME
    if [ "$status" -ne "$expected" ]; then
        echo "exit $status, expected $expected: $*" >&2
        head -n 25 "$work/out" >&2; tail -n 3 "$work/err" >&2; tail -n 5 "$work/device.log" >&2
        exit 1
    fi
    echo "$end - $start" | bc >>"$times"
}
# Where the route's time goes beside the exchange: the process alone
# (--version loads neither Qt nor hidapi), and flash-hid up to the device
# (container, Qt module, HEX loader, hidapi's enumeration) for a product
# id no device has.
for _ in $(seq "$runs"); do
    timed "$work/route" 0 "$fwtool" flash-hid "$work/fw.fir" --vid "${vid^^}" --pid "${pid^^}"
    timed "$work/bare" 0 "$bare" "$node" "$work/flash.bin" 512
    timed "$work/start" 0 "$fwtool" --version
    timed "$work/nodevice" 1 "$fwtool" flash-hid "$work/fw.fir" --vid "${vid^^}" --pid 0001
done

# Both wrote the whole image: the device's flash must equal it.
echo "" >"$gadget/UDC"
kill -TERM "$device"; wait "$device" || true
trap - EXIT
cmp "$work/flash.bin" "$work/device-flash.bin" || { echo "the device's flash differs from the image" >&2; exit 1; }

python3 - "$work"/{route,bare,start,nodevice} <<'PY'
import statistics, sys
names = ["flash-hid", "bare hidraw", "vornix-fwtool --version", "flash-hid, no device"]
times = [[float(x) for x in open(p)] for p in sys.argv[1:5]]
for name, t in zip(names, times):
    print(f"{name:24} median {statistics.median(t):.3f} s  ({' '.join(f'{x:.3f}' for x in t)})")
r, b = (statistics.median(t) for t in times[:2])
print(f"32 KiB: flash-hid {r:.3f} s, bare hidraw {b:.3f} s, ratio {r / b:.2f} (target <= 1.05)")
PY
