#!/usr/bin/env bash
# Usage: check-debian-package.sh BUILD_DIR SOURCE_DIR
# Builds the .deb with CPack, unpacks it into a temporary root and checks its
# file list, metadata and validators, then runs the unpacked vornix-fwtool.
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Every check below needs its tool. One that is missing skips the test on a
# developer's machine (exit 77, which CTest reports as skipped) but fails it
# under CI=true, where every tool is installed and a skip would hide a check
# that was never made.
for tool in cpack dpkg-deb dpkg-architecture python3 desktop-file-validate appstreamcli lintian; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        [ "${CI:-}" = true ] && fail "cannot run under CI: $tool is missing"
        echo "SKIP: $tool is missing" >&2
        exit 77
    fi
done

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 \
    || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/out/*.deb)
root="$work/root"
dpkg-deb -x "$deb" "$root"

# File list.
expected=(
    usr/bin/vornix-fwtool
    "usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/vornix-updater/vornix-fwtool-qt.so"
    usr/share/vornix-updater/Info.json
    usr/share/applications/com.vornix.Updater.desktop
    usr/share/metainfo/com.vornix.Updater.metainfo.xml
    usr/share/icons/hicolor/scalable/apps/com.vornix.Updater.svg
    usr/share/man/man1/vornix-fwtool.1.gz
    usr/share/doc/vornix-updater/copyright
    usr/lib/udev/rules.d/70-vornix-updater.rules
)
if grep -q 'add_executable(vornix-updater' -r "$source/src" 2>/dev/null; then
    expected+=(usr/bin/vornix-updater usr/share/vornix-updater/helpmessage.rtf)
    for language in de fr es; do
        expected+=(usr/share/vornix-updater/translations/vornix-updater_$language.qm)
    done
fi
for f in "${expected[@]}"; do
    [ -e "$root/$f" ] || fail "missing $f"
done
# Every shipped container named by the device table is in the package.
python3 - "$root/usr/share/vornix-updater" <<'PY' || fail "shipped firmware"
import json, os, sys
res = sys.argv[1]
table = json.load(open(os.path.join(res, "Info.json")))["CompatibleDevices"]
missing = [e["Bundled firmware filename"] for e in table
           if not os.path.isfile(os.path.join(res, e["Bundled firmware filename"]))]
sys.exit(1 if missing else 0)
PY

# Metadata.
control=$(dpkg-deb -f "$deb")
for dep in avrdude dfu-programmer libhidapi-hidraw0 libudev1 libqt6core6 fonts-liberation2; do
    grep -q "^Depends:.*\b$dep\b" <<<"$control" || fail "Depends lacks $dep"
done
# Each package once: dpkg-shlibdeps already names the libraries the
# binaries link.
duplicates=$(sed -n 's/^Depends: //p' <<<"$control" | tr ',' '\n' | awk '{print $1}' | sort | uniq -d)
[ -z "$duplicates" ] || fail "Depends names twice: $duplicates"
# The window in a Wayland session needs Qt's Wayland plugin.
grep -q '^Recommends:.*\bqt6-wayland\b' <<<"$control" || fail "Recommends lacks qt6-wayland"
grep -q '^Package: vornix-updater$' <<<"$control" || fail "package name"
# No maintainer scripts: the package has nothing to do at install or
# removal (its Qt module is private, outside the dynamic linker's cache).
scripts=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -xE '\./(pre|post)(inst|rm)' || true)
[ -z "$scripts" ] || fail "ships maintainer scripts: $scripts"

desktop-file-validate "$root/usr/share/applications/com.vornix.Updater.desktop"
appstreamcli validate --no-net "$root/usr/share/metainfo/com.vornix.Updater.metainfo.xml" >/dev/null
# Clean means no error and no warning; notes (I:) are reported only.
lintian --allow-root --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 \
    || { cat "$work/lintian.log"; fail "lintian"; }
if grep -qE '^[EW]:' "$work/lintian.log"; then cat "$work/lintian.log"; fail "lintian warnings"; fi
# The binaries are built with Debian's hardening flags; lintian tells of a
# missing one only in a note.
if grep -E ': hardening-' "$work/lintian.log"; then fail "binaries without a hardening flag"; fi

# The unpacked tool runs from where it was unpacked.
tool="$root/usr/bin/vornix-fwtool"
"$tool" --version | grep -q '^vornix-fwtool ' || fail "--version"
# The commands that need Qt live in the module in the private library folder.
usage=$("$tool" releases 2>&1 || true)
grep -q '^usage: vornix-fwtool releases' <<<"$usage" || fail "the tool's Qt module does not load: $usage"
if [ -x "$root/usr/bin/vornix-updater" ]; then
    env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/vornix-updater" --version | grep -q '^vornix-updater ' \
        || fail "vornix-updater --version"
fi
firmware=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["CompatibleDevices"][0]["Bundled firmware filename"])' \
    "$root/usr/share/vornix-updater/Info.json")
env -u VORNIX_UPDATER_RESOURCES "$tool" info "$root/usr/share/vornix-updater/$firmware" >"$work/info.txt"
grep -q '^ProductName: ' "$work/info.txt" || fail "info on a shipped container"
echo "debian package OK: $(basename "$deb")"
