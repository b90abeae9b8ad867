#!/usr/bin/env bash
# The station's parallelism on the kernel's own USB stack, in one usbvm
# guest: the wall time of `vornix-fwtool station --count 1` with one device
# plugged in beside `--count 4` with four devices of the same product and the
# same image, RUNS times each (default 5), medians and their ratio. Four
# devices written side by side should take little longer than one: target
# 1.3 or less.
#
# KINDS (default "HID DFU") picks the products measured: HID is the device
# table's HID product served by vornix-simhid-ffs (32 KiB image, pages of
# 512; each transfer takes LATENCY_US, default 1000: a full-speed device's
# frame, so that the device's own time is in the figure as it is with real
# devices, not only the guest's CPU), DFU its DFU product served by vornix-simdfu-ffs and written by the
# real avrdude and dfu-programmer (the XMEGA test image). The firmware is each
# product's saved copy in a private HOME; the devices stay plugged in between
# runs and are written again by each run. Afterwards every device's flash must
# be the image. Beside the wall time, the writing alone: from the first
# run's start to the last run's end in the station's report.
#
# From the host:
#   tests/usbvm/usbvm run --timeout 580 [--cpus 2] [--env RUNS=N] [--env KINDS=HID] -- \
#       benchmarks/station-parallel.sh BUILD_DIR
# The simulated devices run in the guest beside the station: with one guest
# CPU (the default) four devices also mean four times the devices' work on
# that CPU, which real devices do in their own hardware.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/usbvm/guest-lib.sh
source "$here/../tests/usbvm/guest-lib.sh"
build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
runs=${RUNS:-5}
read -r -a kinds <<<"${KINDS:-HID DFU}"
fwtool=$build/tools/fwtool/vornix-fwtool
for f in "$fwtool" "$build/tools/simhid/vornix-simhid-ffs" "$build/tools/simdfu/vornix-simdfu-ffs"; do
    [ -x "$f" ] || fail "$f is not built"
done

station_environment
hid_product=$(table_product HID 'Device Name')
dfu_product=$(table_product DFU 'Device Name')

# HID: 32 KiB of fixed pseudo-random bytes with the info block (flash 0x8000,
# pages of 512) at 0x100; DFU: the XMEGA test image over 128 KiB.
python3 - "$work/hid-expected.bin" <<'PY'
import random, sys
random.seed(22)
flash = bytearray(random.getrandbits(8) for _ in range(0x8000))
info = b"ReruZivu" + bytes([1, 7, 0x5A, 0x31, 0x07]) + (0x8000).to_bytes(4, "little") + (512).to_bytes(2, "little")
flash[0x100:0x100 + len(info)] = info
open(sys.argv[1], "wb").write(flash)
PY
srec_cat "$work/hid-expected.bin" -binary -o "$work/hid.hex" -intel
dfu_hex=$usbvm_source_dir/tests/flash/dfu/data/xmega-image.hex
objcopy -I ihex -O binary --gap-fill 0xff --pad-to 131072 "$dfu_hex" "$work/dfu-expected.bin"
"$fwtool" pack "$work/hid.hex" --product "$hid_product" --version 2.0 --date 1/2/2026 \
    -o "$HOME/.vornix-updater-files/${hid_product}-last.fir" >/dev/null
"$fwtool" pack "$dfu_hex" --product "$dfu_product" --version 2.0 --date 1/2/2026 \
    -o "$HOME/.vornix-updater-files/${dfu_product}-last.fir" >/dev/null

# Gadgets 1-4 of the HID product, 5-8 of the DFU product.
start_udevd
hid_flash_size=0x8000
product_gadgets_init "$build" "$work" 8
for i in 1 2 3 4; do add_product_gadget "$i" HID "VXB-HID-000$i"; done
for i in 5 6 7 8; do add_product_gadget "$i" DFU "VXB-DFU-000$i"; done
trap unplug_all_gadgets EXIT

# timed FILE COUNT: one station run that must write COUNT devices and exit 0;
# appends its wall time in seconds to FILE.
timed() {
    local times=$1 count=$2 status=0
    rm -f "$work/report"
    local start=$EPOCHREALTIME
    timeout 300 "$fwtool" station --count "$count" --report "$work/report" >"$work/out" 2>"$work/err" || status=$?
    local end=$EPOCHREALTIME
    if [ "$status" -ne 0 ]; then
        echo "station --count $count exited $status" >&2
        tail -n 20 "$work/out" >&2; tail -n 10 "$work/err" >&2; tail -n 4 "$work/report" >&2
        local i
        for i in "${!gadget_dir[@]}"; do
            [ ! -s "${gadget_dir[$i]}/device.log" ] || { echo "-- gadget $i:" >&2; tail -n 5 "${gadget_dir[$i]}/device.log" >&2; }
        done
        dmesg | tail -n 15 >&2
        exit 1
    fi
    echo "$end - $start" | bc >>"$times"
    # The writing alone: from the first run's start to the last run's end,
    # as the report has them (the process's start and the decoding of the
    # firmware left out).
    python3 - "$work/report" >>"$times.writing" <<'PY'
import datetime, json, sys
runs = [json.loads(line) for line in open(sys.argv[1])]
when = lambda text: datetime.datetime.fromisoformat(text.replace("Z", "+00:00"))
print((max(when(r["end"]) for r in runs) - min(when(r["start"]) for r in runs)).total_seconds())
PY
}

for kind in "${kinds[@]}"; do
    case $kind in
        HID) first=1 ;;
        DFU) first=5 ;;
        *) fail "unknown kind $kind (HID or DFU)" ;;
    esac
    all=("$first" $((first + 1)) $((first + 2)) $((first + 3)))
    options=()
    [ "$kind" = DFU ] || options=(--latency-us "${LATENCY_US:-1000}")
    for i in "${all[@]}"; do start_gadget_device "$i" "${options[@]}"; done
    bind_gadget "$first"
    for _ in $(seq "$runs"); do timed "$work/$kind-1" 1; done
    for i in "${all[@]:1}"; do bind_gadget "$i"; done
    for _ in $(seq "$runs"); do timed "$work/$kind-4" 4; done
    expected=$work/${kind,,}-expected.bin
    for i in "${all[@]}"; do
        unplug_gadget "$i"
        cmp -s "${gadget_dir[$i]}/flash.bin" "$expected" || fail "gadget $i's flash is not the image"
    done
done

python3 - "$work" "$runs" "${kinds[@]}" <<'PY'
import statistics, sys
work, runs, kinds = sys.argv[1], sys.argv[2], sys.argv[3:]
for kind in kinds:
    one, four = ([float(x) for x in open(f"{work}/{kind}-{n}")] for n in (1, 4))
    for name, t in (("1 device ", one), ("4 devices", four)):
        print(f"{kind} {name}  median {statistics.median(t):.3f} s  ({' '.join(f'{x:.3f}' for x in t)})")
    a, b = statistics.median(one), statistics.median(four)
    print(f"{kind}: station --count 1 {a:.3f} s, --count 4 {b:.3f} s, ratio {b / a:.2f} (target <= 1.3)")
    one, four = ([float(x) for x in open(f"{work}/{kind}-{n}.writing")] for n in (1, 4))
    a, b = statistics.median(one), statistics.median(four)
    print(f"{kind}: writing alone (first start to last end in the report) 1 device {a:.3f} s, "
          f"4 devices {b:.3f} s, ratio {b / a:.2f}")
PY
