#!/usr/bin/env bash
# Runs in the usbvm guest as root: `vornix-fwtool station` on the kernel's
# own USB stack, with four gadgets on four device controllers of dummy_hcd:
# two of the device table's HID product (vornix-simhid-ffs) and two of its
# DFU product (vornix-simdfu-ffs, written by the real avrdude and
# dfu-programmer), each with a USB serial number of its own. systemd-udevd
# runs with the updater's rules, so the station's watcher sees devices come
# and go. Every case reads the station's report (one JSON object a run) and
# the devices' flash, never its progress lines, except to know when a write
# is under way.
#
# Cases (arguments after BUILD_DIR; all when none are given):
#   mixed    four devices at once, HID and DFU, one HID device stops answering
#            in the middle of its page writes; --count 4: three succeeded with
#            the version written, one failed saying where, exit 1, the three
#            hold their images, and the four runs were under way together.
#   hotplug  three devices, a fourth plugged in while they are written;
#            --count 4: all four written, the fourth started before the
#            others were done.
#   replug   a HID device unplugged in the middle of its write fails, and
#            when it comes back (still in its bootloader) it is written again:
#            its failed run, then a succeeded one, and exit 0.
#   locks    flash-hid started beside the station on the device the station
#            writes is refused, naming the station, and the device holds the
#            station's image only; a device whose lock another process holds
#            (flock(1) on its hidraw node) is reported skipped, naming the
#            holder, and is not written.
#   nobody   a user without access to the devices (nobody, while the nodes
#            are root's alone, as the rules leave them without a seat) tries
#            to block a HID and a DFU device: mode 0000 files at the names of
#            the ports' locks in /run/lock and flocks on every node it can
#            open, held throughout; the station writes both all the same.
#   window   the updater's window (usbvm_updater_window), showing the HID
#            device the station writes, gets UPDATE pressed during the write:
#            it shows the refusal naming the station and starts nothing; the
#            station's run succeeds and the device holds the station's image.
#            Once the station has ended and the device is plugged in again,
#            UPDATE in the same window writes the window's own firmware.
#
# The firmware is each product's saved copy in HOME (version 2.x, newer than
# the shipped files): 16 KiB of fixed pseudo-random bytes under an info block
# (flash 0x4000, pages of 512) for the HID product, the XMEGA test image for
# the DFU product. The window has a HOME of its own, whose saved copy of the
# HID product is another such image (version 3.0), so that its write and the
# station's tell apart in the device's flash.
#
# From the host:
#   tests/usbvm/usbvm run --timeout 280 -- tests/usbvm/station-real-stack.sh BUILD_DIR [CASE]...
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/usbvm/guest-lib.sh
source "$here/guest-lib.sh"
source_dir=$usbvm_source_dir
build=$(cd "${1:?usage: $0 BUILD_DIR [mixed|hotplug|replug|locks|nobody|window]...}" && pwd)
shift
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(mixed hotplug replug locks nobody window)
fwtool=$build/tools/fwtool/vornix-fwtool
for f in "$fwtool" "$build/tools/simhid/vornix-simhid-ffs" "$build/tools/simdfu/vornix-simdfu-ffs"; do
    [ -x "$f" ] || fail "$f is not built"
done

station_environment
hid_product=$(table_product HID 'Device Name')
dfu_product=$(table_product DFU 'Device Name')

# The images and the flash each device must hold afterwards, as srec_cat
# (HID, 16 KiB) and objcopy (DFU, 128 KiB) read the HEX files, erased bytes
# 0xFF. A second HID image, for a writer that must not get to write.
random_hex() {
    python3 -c "
import random, sys
random.seed($1)
sys.stdout.buffer.write(bytes(random.getrandbits(8) for _ in range(0x4000)))" >"$work/random.bin"
    local info=$source_dir/tests/flash/hid/data/info-16k-512.hex
    srec_cat "$info" -intel "$work/random.bin" -binary -exclude -within "$info" -intel -o "$2" -intel
}
random_hex 22 "$work/hid.hex"
random_hex 23 "$work/other.hex"
srec_cat "$work/hid.hex" -intel -fill 0xFF 0 0x4000 -o "$work/hid-expected.bin" -binary
srec_cat "$work/other.hex" -intel -fill 0xFF 0 0x4000 -o "$work/other-expected.bin" -binary
dfu_hex=$source_dir/tests/flash/dfu/data/xmega-image.hex
objcopy -I ihex -O binary --gap-fill 0xff --pad-to 131072 "$dfu_hex" "$work/dfu-expected.bin"
head -c 16384 /dev/zero >"$work/hid-never-written.bin" # the HID model's flash before any erase

"$fwtool" pack "$work/hid.hex" --product "$hid_product" --version 2.0.1 --date 1/2/2026 \
    -o "$HOME/.vornix-updater-files/$hid_product-last.fir" >/dev/null
"$fwtool" pack "$dfu_hex" --product "$dfu_product" --version 2.0.2 --date 1/2/2026 \
    -o "$HOME/.vornix-updater-files/$dfu_product-last.fir" >/dev/null
"$fwtool" pack "$work/other.hex" --product "$hid_product" --version 3.0 --date 1/2/2026 \
    -o "$work/other.fir" >/dev/null
# The version the report must name, as the container spells it.
saved_version() {
    "$fwtool" info "$HOME/.vornix-updater-files/$1-last.fir" | sed -n 's/^Version: //p'
}
hid_version=$(saved_version "$hid_product")
dfu_version=$(saved_version "$dfu_product")

start_udevd
product_gadgets_init "$build" "$work" 4
add_product_gadget 1 HID VXS-HID-0001
add_product_gadget 2 HID VXS-HID-0002
add_product_gadget 3 DFU VXS-DFU-0003
add_product_gadget 4 DFU VXS-DFU-0004
station='' window_driver=''
cleanup() {
    [ -z "$station" ] || kill -TERM "$station" 2>/dev/null || true
    [ -z "$window_driver" ] || kill -TERM "$window_driver" 2>/dev/null || true
    unplug_all_gadgets
}
trap cleanup EXIT

# The port ("1-1") of gadget I as the kernel names its usb_device.
port_of() { echo "${gadget_usb[$1]##*/}"; }
# The hidraw node of HID gadget I ("/dev/hidraw0"), which its lock is taken
# on; empty until the kernel has made it.
hidraw_of() {
    local found
    for found in "${gadget_usb[$1]}"/*:*/*/hidraw/hidraw*; do
        [ -c "/dev/${found##*/}" ] && echo "/dev/${found##*/}"
        return 0
    done
}

failed=0
case_failed=0
check() { # check CONDITION-TEXT: records a failure of the current case
    echo "FAIL: $case_name: $*" >&2
    case_failed=1
}

# Starts the station with the arguments given; its report is $dir/report.
start_station() {
    rm -f "$dir/report"
    # Line-buffered, so that a progress line is in the file once printed.
    stdbuf -oL "$fwtool" station --report "$dir/report" "$@" >"$dir/out" 2>"$dir/err" &
    station=$!
}
station_ended() { ! kill -0 "$station" 2>/dev/null; }
# Waits up to $1 seconds for the station to end and sets `status`; a station
# that does not end is stopped and counts as a failure (status 124).
await_station() {
    status=0
    if wait_for "$1" station_ended; then
        wait "$station" || status=$?
    else
        kill -TERM "$station" 2>/dev/null || true
        wait "$station" || true
        status=124
    fi
    station=''
}
# Asks the station to stop (SIGTERM: writes under way finish) and waits.
stop_station() {
    kill -TERM "$station"
    await_station 60
}
# The station printed a progress line for port $1: its write is under way.
writing_on() { grep -qE "^$1 .*(writing|[0-9]+%)" "$dir/out"; }
# The report has at least $1 lines.
report_lines() { [ -f "$dir/report" ] && [ "$(wc -l <"$dir/report")" -ge "$1" ]; }

# The report, a line per run in its order, fields separated by the unit
# separator (0x1F): serial, result, version, start and end (seconds since the
# epoch, from ISO 8601 UTC), port, product, reason. Fails on a line that is
# not such an object.
report_table() {
    python3 - "$dir/report" <<'EOF'
import datetime, json, sys
fields = ("product", "port", "bus", "address", "serial", "version", "start", "end", "result", "reason")
for number, line in enumerate(open(sys.argv[1]), 1):
    run = json.loads(line)
    missing = [f for f in fields if f not in run]
    if missing:
        sys.exit(f"report line {number} lacks {missing}: {line.strip()}")
    def seconds(text):
        if not text.endswith("Z") or "." not in text:
            sys.exit(f"report line {number}: time {text!r} is not ISO 8601 UTC with milliseconds")
        return datetime.datetime.fromisoformat(text[:-1] + "+00:00").timestamp()
    start, end = seconds(run["start"]), seconds(run["end"])
    if end < start:
        sys.exit(f"report line {number} ends before it starts")
    reason = " ".join(str(run["reason"]).split())
    print("\x1f".join([run["serial"], run["result"], run["version"], f"{start:.3f}", f"{end:.3f}",
                     run["port"], run["product"], reason]))
EOF
}
# Reads the report into `runs` (one line each) and checks it has $1 lines.
read_report() {
    local table
    if ! table=$(report_table); then check "the report does not read"; runs=(); return; fi
    mapfile -t runs <<<"$table"
    [ -n "$table" ] || runs=()
    [ "${#runs[@]}" -eq "$1" ] || check "the report has ${#runs[@]} lines, expected $1"
}
# The report lines of serial $1 in order, into `lines`.
runs_of() {
    local run
    lines=()
    for run in "${runs[@]}"; do
        [ "${run%%$'\x1f'*}" != "$1" ] || lines+=("$run")
    done
}
# field N RUN: the Nth field of a line of report_table.
field() {
    local -a fields
    IFS=$'\x1f' read -r -a fields <<<"$2"
    echo "${fields[$1 - 1]:-}"
}

# A run of gadget I succeeded with the saved copy's version, on its port.
expect_succeeded() {
    local i=$1 run=$2 version=$hid_version product=$hid_product
    if [ "${gadget_protocol[$i]}" = DFU ]; then version=$dfu_version product=$dfu_product; fi
    case $(field 2 "$run") in
        succeeded | written-not-started) ;;
        *) check "gadget $i: $(field 2 "$run"): $(field 8 "$run")" ;;
    esac
    [ "$(field 3 "$run")" = "$version" ] || check "gadget $i: version '$(field 3 "$run")', expected $version"
    [ "$(field 7 "$run")" = "$product" ] || check "gadget $i: product '$(field 7 "$run")'"
    [ "$(field 6 "$run")" = "$(port_of "$i")" ] || check "gadget $i: port '$(field 6 "$run")'"
}
# Gadget I (unplugged) holds the image of its product; a DFU device was
# started once, after the write.
expect_image() {
    local i=$1 dir_i=${gadget_dir[$1]}
    if [ "${gadget_protocol[$i]}" = HID ]; then
        cmp -s "$dir_i/flash.bin" "$work/hid-expected.bin" || check "gadget $i's flash is not the image"
    else
        cmp -s "$dir_i/flash.bin" "$work/dfu-expected.bin" || check "gadget $i's flash is not the image"
        if [ "$(tail -n 1 "$dir_i/events.txt")" != start-app ] \
            || [ "$(grep -c '^start-app$' "$dir_i/events.txt")" -ne 1 ]; then
            check "gadget $i was not started once after the write: $(tr '\n' ' ' <"$dir_i/events.txt")"
        fi
    fi
}

begin_case() {
    case_name=$1 case_failed=0 case_start=$SECONDS
    dir=$work/case-$1
    mkdir -p "$dir"
}
end_case() {
    local i
    for i in 1 2 3 4; do unplug_gadget "$i"; done
    if [ "$case_failed" -eq 0 ]; then
        echo "PASS: $case_name ($((SECONDS - case_start))s)"
        return
    fi
    failed=1
    echo "--- report"; cat "$dir/report" 2>/dev/null || true
    echo "--- station stdout"; tail -n 30 "$dir/out"
    echo "--- station stderr"; tail -n 30 "$dir/err"
    for i in 1 2 3 4; do echo "--- device $i"; tail -n 5 "${gadget_dir[$i]}/device.log" 2>/dev/null || true; done
}

case_mixed() {
    begin_case mixed
    # Gadget 2 never answers its third page write. The others are slowed a
    # little (1 ms a transfer) so that every run is still under way when the
    # last one starts.
    start_gadget_device 1 --latency-us 1000
    start_gadget_device 2 --latency-us 1000 --fault silent:07:3
    start_gadget_device 3
    start_gadget_device 4
    local i
    for i in 1 2 3 4; do bind_gadget "$i"; done
    start_station --count 4
    await_station 120
    [ "$status" -eq 1 ] || check "the station exited $status, expected 1"
    for i in 1 2 3 4; do unplug_gadget "$i"; done
    read_report 4
    for i in 1 3 4; do
        runs_of "${gadget_serial[$i]}"
        [ "${#lines[@]}" -eq 1 ] || { check "gadget $i has ${#lines[@]} report lines"; continue; }
        expect_succeeded "$i" "${lines[0]}"
        expect_image "$i"
    done
    runs_of "${gadget_serial[2]}"
    if [ "${#lines[@]}" -ne 1 ]; then
        check "the failing gadget has ${#lines[@]} report lines"
    else
        [ "$(field 2 "${lines[0]}")" = failed ] || check "the failing gadget's run: $(field 2 "${lines[0]}")"
        # Pages 0 and 1 were written; the device fell silent at the third.
        grep -qi 'page 2' <<<"$(field 8 "${lines[0]}")" \
            || check "the failure's reason does not say where: '$(field 8 "${lines[0]}")'"
        ! cmp -s "${gadget_dir[2]}/flash.bin" "$work/hid-expected.bin" \
            || check "the failing gadget holds the whole image"
    fi
    # Under way together: the last start came before the first end.
    local last_start first_end
    last_start=$(printf '%s\n' "${runs[@]}" | cut -d $'\x1f' -f 4 | sort -n | tail -n 1)
    first_end=$(printf '%s\n' "${runs[@]}" | cut -d $'\x1f' -f 5 | sort -n | head -n 1)
    if [ -z "$last_start" ] || [ "$(echo "$last_start < $first_end" | bc)" != 1 ]; then
        check "the runs did not overlap: last start $last_start, first end $first_end"
    fi
    end_case
}

case_hotplug() {
    begin_case hotplug
    # The HID devices take about 20 ms a transfer (several seconds a write),
    # so that the fourth device arrives while they are written: plugging it
    # in and its enumeration take a few seconds of their own in the guest.
    start_gadget_device 1 --latency-us 20000
    start_gadget_device 2 --latency-us 20000
    start_gadget_device 3
    local i
    for i in 1 2 3; do bind_gadget "$i"; done
    start_station --count 4
    local port1
    port1=$(port_of 1)
    if wait_for 60 writing_on "$port1"; then
        plug_gadget 4
    else
        check "no write under way on $port1"
    fi
    await_station 120
    [ "$status" -eq 0 ] || check "the station exited $status, expected 0"
    for i in 1 2 3 4; do unplug_gadget "$i"; done
    read_report 4
    local last_end=0 late_start=''
    for i in 1 2 3 4; do
        runs_of "${gadget_serial[$i]}"
        [ "${#lines[@]}" -eq 1 ] || { check "gadget $i has ${#lines[@]} report lines"; continue; }
        expect_succeeded "$i" "${lines[0]}"
        expect_image "$i"
        if [ "$i" = 4 ]; then late_start=$(field 4 "${lines[0]}"); fi
        if [ "$i" != 4 ] && [ "$(echo "$(field 5 "${lines[0]}") > $last_end" | bc)" = 1 ]; then
            last_end=$(field 5 "${lines[0]}")
        fi
    done
    # Taken up while the others were still being written.
    [ -z "$late_start" ] || [ "$(echo "$late_start < $last_end" | bc)" = 1 ] \
        || check "the fourth device was started at $late_start, after the others had ended ($last_end)"
    end_case
}

case_replug() {
    begin_case replug
    # 5 ms a transfer: the unplug lands in the middle of the page writes.
    start_gadget_device 1 --latency-us 5000
    bind_gadget 1
    local port1
    port1=$(port_of 1)
    start_station
    if wait_for 60 writing_on "$port1"; then
        unbind_gadget 1
        # Still in its bootloader, the device comes back once its run has
        # ended; its front end (and the flash written so far) stays.
        wait_for 60 report_lines 1 || check "no report line for the unplugged device"
        bind_gadget 1
        wait_for 60 report_lines 2 || check "the device that came back was not written again"
    else
        check "no write under way on $port1"
    fi
    stop_station
    [ "$status" -eq 0 ] || check "the station exited $status, expected 0 (the last run decides)"
    unplug_gadget 1
    read_report 2
    runs_of "${gadget_serial[1]}"
    if [ "${#lines[@]}" -eq 2 ]; then
        [ "$(field 2 "${lines[0]}")" = failed ] || check "the unplugged run: $(field 2 "${lines[0]}")"
        [ -n "$(field 8 "${lines[0]}")" ] || check "the unplugged run has no reason"
        expect_succeeded 1 "${lines[1]}"
    else
        check "the device has ${#lines[@]} report lines, expected 2"
    fi
    expect_image 1
    end_case
}

case_locks() {
    begin_case locks
    # flash-hid beside the station, on the device the station is writing
    # (the one HID device plugged in; 10 ms a transfer).
    start_gadget_device 1 --latency-us 10000
    bind_gadget 1
    local port1 station_pid
    port1=$(port_of 1)
    start_station --count 1
    station_pid=$station
    if wait_for 60 writing_on "$port1"; then
        local hid_status=0
        timeout 60 "$fwtool" flash-hid "$work/other.fir" --vid "${gadget_vid[1]^^}" \
            --pid "${gadget_pid[1]^^}" >"$dir/flash-hid.out" 2>"$dir/flash-hid.err" || hid_status=$?
        [ "$hid_status" -eq 1 ] || check "flash-hid beside the station exited $hid_status, expected 1"
        { grep -qF "$port1" "$dir/flash-hid.err" && grep -qF "process $station_pid" "$dir/flash-hid.err"; } ||
            check "flash-hid's refusal names not the station (port $port1, process $station_pid): $(cat "$dir/flash-hid.err")"
    else
        check "no write under way on $port1"
    fi
    await_station 120
    [ "$status" -eq 0 ] || check "the station exited $status, expected 0"
    unplug_gadget 1
    read_report 1
    [ "${#runs[@]}" -eq 0 ] || expect_succeeded 1 "${runs[0]}"
    expect_image 1

    # A device whose lock another process holds (flock(1) on its hidraw
    # node, where the device lock is taken) is skipped; the other device is
    # written. With -o the command does not inherit the locked file, so the
    # lock ends with flock itself and the cases after this one find the
    # device free.
    local node holder
    plug_gadgets 1 2
    # shellcheck disable=SC2317 # called by wait_for
    node_made() { [ -n "$(hidraw_of 1)" ]; }
    wait_for 30 node_made || check "gadget 1 has no hidraw node"
    node=$(hidraw_of 1)
    flock -o "$node" sleep 600 &
    holder=$!
    # shellcheck disable=SC2317 # called by wait_for
    lock_held() { ! flock -n "$node" true; }
    wait_for 10 lock_held
    start_station
    wait_for 60 report_lines 2 || check "the station did not report both devices"
    stop_station
    # One device written, one skipped: a bench script must not read success.
    [ "$status" -eq 3 ] || check "the station exited $status, expected 3 (a device skipped)"
    kill -TERM "$holder"
    wait "$holder" 2>/dev/null || true
    flock -n "$node" true || check "the lock of $node is still held after its holder ended"
    unplug_gadget 1
    unplug_gadget 2
    local table
    table=$(report_table) || check "the report does not read"
    mapfile -t runs <<<"$table"
    runs_of "${gadget_serial[1]}"
    if [ "${#lines[@]}" -ge 1 ]; then
        [ "$(field 2 "${lines[0]}")" = skipped ] || check "the held device's run: $(field 2 "${lines[0]}")"
        grep -qF "process $holder" <<<"$(field 8 "${lines[0]}")" \
            || check "the skip's reason names not the holder (process $holder): '$(field 8 "${lines[0]}")'"
        local run
        for run in "${lines[@]}"; do
            [ "$(field 2 "$run")" = skipped ] || check "the held device was run: $(field 2 "$run")"
        done
    else
        check "no report line for the held device"
    fi
    cmp -s "${gadget_dir[1]}/flash.bin" "$work/hid-never-written.bin" || check "the held device was written"
    runs_of "${gadget_serial[2]}"
    if [ "${#lines[@]}" -eq 1 ]; then
        expect_succeeded 2 "${lines[0]}"
    else
        check "gadget 2 has ${#lines[@]} report lines"
    fi
    expect_image 2
    end_case
}

# A user without access to the devices cannot keep them from being written:
# nobody plants a mode 0000 file at the name each port's lock once had in
# /run/lock and holds flocks on those and on every device node it can open
# (none of these devices': without a seat, the rules leave their nodes
# root's alone); the station writes a HID and a DFU device all the same.
case_nobody() {
    begin_case nobody
    local node port planted=() blocker
    plug_gadgets 1 3
    # shellcheck disable=SC2317 # called by wait_for
    node_made() { [ -n "$(hidraw_of 1)" ]; }
    wait_for 30 node_made || check "gadget 1 has no hidraw node"
    udevadm settle --timeout=30
    node=$(hidraw_of 1)
    [ -d /run/lock ] || mkdir -m 1777 /run/lock
    for port in "$(port_of 1)" "$(port_of 3)"; do
        planted+=("/run/lock/vornix-updater-usb-$port.lock")
    done
    rm -f "${planted[@]}"
    # As nobody: a lock on each planted file and on every node it may open,
    # all held until the case ends it.
    # shellcheck disable=SC2016 # expanded by nobody's shell
    setpriv --reuid=65534 --regid=65534 --clear-groups -- bash -c '
        umask 777
        for f in "$@"; do exec {fd}<>"$f" && flock -n "$fd" || exit 1; done
        for n in /dev/hidraw* /dev/bus/usb/*/*; do
            { exec {fd}<"$n"; } 2>/dev/null && flock -n "$fd" && echo "locked $n"
        done
        echo held
        exec sleep 600' blocker "${planted[@]}" >"$dir/blocker.out" 2>&1 &
    blocker=$!
    # shellcheck disable=SC2317 # called by wait_for
    blocker_holds() { grep -qx held "$dir/blocker.out"; }
    wait_for 10 blocker_holds || check "nobody did not plant and lock its files: $(cat "$dir/blocker.out")"
    local f
    for f in "${planted[@]}"; do
        [ "$(stat -c %a "$f" 2>/dev/null)" = 0 ] || check "$f is not mode 0000"
    done
    local usbfs3
    usbfs3=$(printf '/dev/bus/usb/%03d/%03d' "$(cat "${gadget_usb[3]}/busnum")" "$(cat "${gadget_usb[3]}/devnum")")
    ! grep -qxF -e "locked $node" -e "locked $usbfs3" "$dir/blocker.out" \
        || check "nobody locked a node of the devices: $(grep '^locked' "$dir/blocker.out" | tr '\n' ' ')"
    start_station --count 2
    await_station 120
    [ "$status" -eq 0 ] || check "the station exited $status, expected 0: $(tail -n 5 "$dir/err")"
    kill -TERM "$blocker" 2>/dev/null || true
    wait "$blocker" 2>/dev/null || true
    rm -f "${planted[@]}"
    unplug_gadget 1
    unplug_gadget 3
    read_report 2
    local i
    for i in 1 3; do
        runs_of "${gadget_serial[$i]}"
        if [ "${#lines[@]}" -eq 1 ]; then
            expect_succeeded "$i" "${lines[0]}"
        else
            check "gadget $i has ${#lines[@]} report lines"
        fi
        expect_image "$i"
    done
    end_case
}

case_window() {
    begin_case window
    local window=$build/tests/usbvm/usbvm_updater_window
    [ -x "$window" ] || fail "$window is not built"
    local window_home=$work/window-home
    mkdir -p "$window_home/.vornix-updater-files"
    cp "$work/other.fir" "$window_home/.vornix-updater-files/$hid_product-last.fir"
    # 20 ms a transfer: the station's write lasts several seconds, and the
    # press comes within a fraction of one once the write is under way.
    start_gadget_device 1 --latency-us 20000
    bind_gadget 1
    local port1 station_pid
    port1=$(port_of 1)
    # The window first, idle beside the device until the station writes it:
    # each press waits for its gate file, which names the device's bus and
    # address as the window must show them.
    HOME=$window_home QT_QPA_PLATFORM=offscreen "$window" "$dir/shots" \
        --refused-at "$dir/press-1" --update-at "$dir/press-2" >"$dir/window.out" 2>"$dir/window.err" &
    window_driver=$!
    # shellcheck disable=SC2317 # called by wait_for
    window_offers() { grep -q '^offered: ' "$dir/window.out"; }
    # shellcheck disable=SC2317
    window_refused() { grep -q '^refused: ' "$dir/window.out"; }
    # shellcheck disable=SC2317
    window_ended() { ! kill -0 "$window_driver" 2>/dev/null; }
    # shellcheck disable=SC2317
    window_answered() { window_refused || window_ended; }
    # The gate file for the press $1: the device's bus and address now.
    open_gate() {
        local busnum devnum
        read -r busnum <"${gadget_usb[1]}/busnum"
        read -r devnum <"${gadget_usb[1]}/devnum"
        echo "$busnum $devnum" >"$dir/press-$1.tmp"
        mv "$dir/press-$1.tmp" "$dir/press-$1"
    }
    # The station starts once the window shows the device and offers UPDATE.
    wait_for 90 window_offers || check "the window did not offer UPDATE for the device"
    start_station --count 1
    station_pid=$station
    if wait_for 60 writing_on "$port1"; then
        open_gate 1
        wait_for 90 window_answered
        window_refused || check "the window did not report a refused UPDATE"
        local expected="Another program is writing the device on USB port $port1 (process $station_pid, vornix-fwtool)."
        local refusal
        refusal=$(sed -n 's/^refused: //p' "$dir/window.out")
        [ "$refusal" = "$expected" ] || check "the window's alert: '$refusal', expected '$expected'"
        # The press was made while the station still wrote the device.
        ! station_ended || check "the station had ended by the time the window was refused"
    else
        check "no write under way on $port1"
    fi
    await_station 120
    [ "$status" -eq 0 ] || check "the station exited $status, expected 0"
    read_report 1
    [ "${#runs[@]}" -eq 0 ] || expect_succeeded 1 "${runs[0]}"
    # Unbound, the front end writes the flash as it is: the station's image,
    # nothing of the window's.
    unbind_gadget 1
    cmp -s "${gadget_dir[1]}/flash.bin" "$work/hid-expected.bin" \
        || check "after the station, the device's flash is not the station's image"
    # Plugged in again, at a new address; the window's second press writes
    # its own firmware now that nobody else holds the device.
    bind_gadget 1
    if window_ended; then
        check "the window ended before its second press"
    else
        open_gate 2
        wait_for 120 window_ended || check "the window did not end after its second press"
    fi
    local window_status=0
    wait "$window_driver" || window_status=$?
    window_driver=''
    [ "$window_status" -eq 0 ] || check "the window exited $window_status after its second press"
    grep -qxF "outcome: Firmware update completed" "$dir/window.out" \
        || check "the window's second press did not complete: $(grep '^outcome: ' "$dir/window.out")"
    unplug_gadget 1
    cmp -s "${gadget_dir[1]}/flash.bin" "$work/other-expected.bin" \
        || check "after the window's update, the device's flash is not the window's image"
    if [ "$case_failed" -ne 0 ]; then
        echo "--- window stdout"; cat "$dir/window.out"
        echo "--- window stderr"; tail -n 30 "$dir/window.err"
    fi
    end_case
}

for c in "${cases[@]}"; do
    case $c in
        mixed | hotplug | replug | locks | nobody | window) "case_$c" ;;
        *) fail "unknown case $c" ;;
    esac
done
[ "$failed" -eq 0 ] && echo "PASS" || exit 1
