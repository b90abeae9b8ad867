#!/usr/bin/env bash
# Runs the real updater against simulated hardware and a local firmware
# server, so the whole flow can be seen without a device:
#
#   scripts/demo-updater.sh [BUILD_DIR] [dfu|hid]
#
#  - a firmware server on 127.0.0.1 (Python's http.server, paced at
#    VORNIX_DEMO_RATE bytes a second, 64 KiB by default, so the download bar
#    moves visibly) serves a generated Firmware/ folder: FirmwareLists.txt
#    and release containers, each with its signature, published as a vendor
#    does (vornix-fwtool publish --sign) with a demo key made afresh for
#    each run (vornix-fwtool keygen, under the demo folder);
#  - a demo resource directory (VORNIX_UPDATER_RESOURCES) is a copy of
#    resources/ whose Info.json points at that server and lists the demo
#    key's public half under "FirmwareSigningKeys";
#  - the updater runs inside a umockdev testbed (vornix-simdfu) where the
#    device is plugged in two seconds after start:
#      dfu: the XMEGA DFU bootloader, written by the real avrdude and
#           dfu-programmer through the resource directory's tools;
#      hid: the "Vornix Pad" with its hidraw node /dev/hidraw0, whose HID
#           bootloader the HID simulator answers
#           (LD_PRELOAD libvornix-simhid.so in front of hidapi).
#
# HOME is a demo folder under the build directory (VORNIX_DEMO_DIR, build/demo
# by default, made afresh at each run), so the saved copy of a downloaded
# release never lands in the real home. VORNIX_DEMO_SIMDFU_OPTIONS adds
# options to the simulator (tools/simdfu: a write fault, for example), and
# SIGUSR1 to the simulator unplugs the device or plugs it in again. Extra
# arguments after the
# route are passed to the updater. VORNIX_DEMO_COMMAND replaces the updater
# (the walkthrough runs its screenshot driver this way).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$(realpath "${1:-build}")
route=${2:-dfu}
shift $(($# > 2 ? 2 : $#))

tool="$build/tools/fwtool/vornix-fwtool"
simdfu="$build/tools/simdfu/vornix-simdfu"
simhid="$build/tools/simhid/libvornix-simhid.so"
updater="$build/src/app/vornix-updater"
for f in "$tool" "$simdfu" "$simhid"; do
    [ -x "$f" ] || [ -f "$f" ] || { echo "missing $f: build first" >&2; exit 1; }
done

demo=$(realpath -m "${VORNIX_DEMO_DIR:-$build/demo}")
rm -rf "$demo"
mkdir -p "$demo/server/Firmware" "$demo/resources" "$demo/home" "$demo/work" "$demo/keys"

# The demo vendor's signing key; unencrypted, it signs without a password.
"$tool" keygen -p "$demo/keys/demo.pub" -s "$demo/keys/demo.key" --no-password >/dev/null

# A small image of SIZE pseudo-random bytes, as Intel HEX.
image() { # NAME SIZE SEED
    python3 - "$demo/work/$1.bin" "$2" "$3" <<'PY'
import sys
path, size, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
x, out = seed, bytearray()
for _ in range(size):
    x = (x * 1103515245 + 12345) & 0x7FFFFFFF
    out.append(x >> 16 & 0xFF)
open(path, "wb").write(out)
PY
    objcopy -I binary -O ihex "$demo/work/$1.bin" "$demo/work/$1.hex"
}

# Releases on the demo server: web name, version, date, image size. Product
# names inside the containers equal the device table's "Device Name", so a
# downloaded release is found again as the saved copy. publish writes each
# container and its signature, adds its row to the catalogue (after the
# header line, which it keeps) and signs the catalogue again.
catalogue="$demo/server/Firmware/FirmwareLists.txt"
echo "Product,Version,Date" >"$catalogue"
release() { # WEBNAME DEVICENAME VERSION D/M/YYYY SIZE SEED
    image "$1_$3" "$5" "$6"
    "$tool" publish "$demo/work/$1_$3.hex" --product "$2" --web-name "$1" --version "$3" \
        --date "$4" --to "$demo/server/Firmware" --sign "$demo/keys/demo.key" >/dev/null
}
release VornixSynth "Vornix Synth" 1.1.0 15/12/2026 24576 11
release VornixSynth "Vornix Synth" 1.2.0 20/1/2027 32768 12
release VornixPad "Vornix Pad" 1.1.0 15/12/2026 24576 21
release VornixPad "Vornix Pad" 1.2.0 20/1/2027 32768 22

# The firmware server, on a free port of 127.0.0.1.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 "$root/scripts/demo-firmware-server.py" "$port" "$demo/server" \
    "${VORNIX_DEMO_RATE:-65536}" >"$demo/server.log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
    python3 -c "import urllib.request; urllib.request.urlopen('http://127.0.0.1:$port/Firmware/FirmwareLists.txt')" \
        2>/dev/null && break
    sleep 0.1
done

# The demo resource directory: the shipped resources with the server's
# addresses and the demo key. Tools are copied with their modes; Ub2naish
# stays a link.
cp -a "$root/resources/." "$demo/resources/"
python3 - "$demo/resources/Info.json" "$port" "$demo/keys/demo.pub" <<'PY'
import json, sys
path, port, pub = sys.argv[1], sys.argv[2], sys.argv[3]
info = json.load(open(path))
info["FirmwareListURL"] = f"http://127.0.0.1:{port}/Firmware/FirmwareLists.txt"
info["FirmwareDirectoryURL"] = f"http://127.0.0.1:{port}/Firmware/"
info["FirmwareSigningKeys"] = [open(pub).read().splitlines()[1]]
json.dump(info, open(path, "w"), indent=4)
PY

echo "demo: firmware server http://127.0.0.1:$port/Firmware/ ($route device plugs in after 2 s)" >&2

export VORNIX_UPDATER_RESOURCES="$demo/resources"
export XAUTHORITY="${XAUTHORITY:-$HOME/.Xauthority}"
export HOME="$demo/home"
command=("$updater" "$@")
if [ -n "${VORNIX_DEMO_COMMAND:-}" ]; then
    read -r -a command <<<"$VORNIX_DEMO_COMMAND"
fi

read -r -a simdfu_options <<<"${VORNIX_DEMO_SIMDFU_OPTIONS:-}"

# The simulator runs under umockdev-wrapper itself: the device's later "add"
# uevent is sent from its process, through the testbed.
case "$route" in
dfu)
    umockdev-wrapper "$simdfu" --appear-after "${VORNIX_DEMO_PLUG_DELAY_MS:-2000}" --flash-out "$demo/dfu-flash.bin" \
        --events-out "$demo/dfu-events.txt" "${simdfu_options[@]}" -- "${command[@]}"
    ;;
hid)
    # The Vornix Pad of the device table (04D8:23F9): 128 KiB in 256-byte
    # pages, slowed down so that the bar can be watched.
    LD_PRELOAD="$simhid${LD_PRELOAD:+:$LD_PRELOAD}" \
        VORNIX_SIMHID_VID=04D8 VORNIX_SIMHID_PID=23F9 VORNIX_SIMHID_PAGE_SIZE=256 \
        VORNIX_SIMHID_LATENCY_US="${VORNIX_SIMHID_LATENCY_US:-1500}" \
        VORNIX_SIMHID_FLASH_OUT="$demo/hid-flash.bin" \
        umockdev-wrapper "$simdfu" --appear-after "${VORNIX_DEMO_PLUG_DELAY_MS:-2000}" --usb-id 04d8:23f9 --product "Vornix Pad" --hidraw 0 "${simdfu_options[@]}" -- "${command[@]}"
    ;;
*)
    echo "unknown route '$route' (dfu or hid)" >&2
    exit 2
    ;;
esac
