#!/usr/bin/env bash
# Usage: check-clean-system.sh BUILD_DIR SOURCE_DIR [SCREENSHOT_DIR]
# Installs the .deb built from BUILD_DIR with apt-get into a minimal Debian 12
# root, as a person with a fresh system would, and checks what they get: the
# window's fonts, Qt's Wayland plugin, the udev rule, man pages, desktop entry
# and AppStream files; then purges it and checks that nothing of it is left.
# With SCREENSHOT_DIR it also saves the window as drawn in that root.
#
# The root comes from debootstrap and the configured Debian mirror, and is
# kept as a tarball in ~/.cache (one per suite and week, so security updates
# come in), with the downloaded packages beside it; a warm run then only
# unpacks and installs.
set -euo pipefail
build=$1
source=$2
shots=${3:-}
suite=bookworm
fail() { echo "FAIL: $*" >&2; exit 1; }
cannot_run() {
    [ "${CI:-}" = true ] && fail "cannot run under CI: $*"
    echo "SKIP: $*" >&2
    exit 77
}

[ "$(id -u)" = 0 ] || cannot_run "needs root (debootstrap, chroot, mounts)"
for tool in cpack dpkg-deb debootstrap chroot curl zstd Xvfb xdotool python3 lintian; do
    command -v "$tool" >/dev/null 2>&1 || cannot_run "$tool is missing"
done

# The mirror the machine's own apt uses, else Debian's redirector.
mirror=$(sed -n 's/^URIs: *\(http[^ ]*\/debian\)\/*$/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1)
[ -n "$mirror" ] || mirror=$(sed -n 's/^deb \(\[[^]]*\] \)\?\(http[^ ]*\/debian\)\/* .*/\2/p' \
    /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null | head -n 1)
[ -n "$mirror" ] || mirror=http://deb.debian.org/debian
curl -fsS --max-time 20 -o /dev/null "$mirror/dists/$suite/Release" \
    || cannot_run "no Debian mirror answers at $mirror"

cache=${XDG_CACHE_HOME:-$HOME/.cache}/vornix-updater/clean-system
archives=$cache/archives
mkdir -p "$archives/partial"
tarball=$cache/$suite-minbase-$(date -u +%G-W%V).tar.zst

work=$(mktemp -d /var/tmp/vornix-clean-system.XXXXXX)
root=$work/root
xvfb_pid=
app_pid=
cleanup() {
    set +e
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    # Innermost mounts first; the tree is removed only when nothing of the
    # host is mounted in it any more.
    findmnt -rn -o TARGET | grep -F "$root/" | sort -r | while read -r target; do
        umount "$target" || umount -l "$target"
    done
    if findmnt -rn -o TARGET | grep -qF "$root/"; then
        echo "left $work in place: still mounted" >&2
    else
        rm -rf --one-file-system "$work"
    fi
}
trap cleanup EXIT

# The package, as in the package check.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 \
    || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/out/*.deb)

started=$(date +%s)
mkdir -p "$root"
if [ -f "$tarball" ]; then
    echo "root from the cache: $tarball"
    tar --numeric-owner -xf "$tarball" -C "$root"
else
    echo "debootstrap $suite from $mirror (the first run of the week)"
    debootstrap --variant=minbase --cache-dir="$archives" "$suite" "$root" "$mirror" \
        >"$work/debootstrap.log" 2>&1 || { tail -n 30 "$work/debootstrap.log"; fail "debootstrap"; }
    # Also the suite's updates and security fixes, as a real installation has:
    # the package's dependencies are resolved against those versions.
    cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror $suite main
deb $mirror $suite-updates main
deb ${mirror%/debian}/debian-security $suite-security main
EOF
    # Nothing in the root may start services on the host.
    printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
    chmod 755 "$root/usr/sbin/policy-rc.d"
    rm -f "$cache"/"$suite"-minbase-*.tar.zst
    tar --numeric-owner -cf - -C "$root" . | zstd -q -T0 -o "$tarball.part" && mv "$tarball.part" "$tarball"
fi
echo "root ready after $(($(date +%s) - started)) s"

# A throwaway root: dpkg need not wait for each file to reach the disk.
echo force-unsafe-io >"$root/etc/dpkg/dpkg.cfg.d/unsafe-io"

mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
mount -t tmpfs tmpfs "$root/tmp"
mount --bind "$archives" "$root/var/cache/apt/archives"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"; }

in_root apt-get update -qq >"$work/update.log" 2>&1 || { cat "$work/update.log"; fail "apt-get update in the root"; }

# What the root holds before the package comes, for the purge check. apt's
# and dpkg's own records and logs change with every run and are left out.
snapshot() {
    (cd "$root" && find . -xdev \( -path ./proc -o -path ./dev -o -path ./tmp -o -path ./sys -o -path ./run \
        -o -path ./var/cache/apt -o -path ./var/lib/apt -o -path ./var/log -o -path ./var/lib/dpkg \
        -o -path ./var/cache/debconf -o -path ./var/cache/ldconfig \) -prune -o -print) | sort
}
snapshot >"$work/before.txt"

cp "$deb" "$root/tmp/"
in_root apt-get install -y -q "/tmp/$(basename "$deb")" >"$work/install.log" 2>&1 \
    || { cat "$work/install.log"; fail "apt-get install of the package"; }
echo "installed after $(($(date +%s) - started)) s"

# Files a person relies on.
for f in usr/bin/vornix-updater usr/bin/vornix-fwtool \
    usr/lib/udev/rules.d/70-vornix-updater.rules \
    usr/share/man/man1/vornix-updater.1.gz usr/share/man/man1/vornix-fwtool.1.gz \
    usr/share/applications/com.vornix.Updater.desktop \
    usr/share/metainfo/com.vornix.Updater.metainfo.xml; do
    [ -s "$root/$f" ] || fail "missing after install: /$f"
done
# A Wayland session (Debian's default desktop) needs Qt's Wayland plugin, or
# the window falls back to XWayland with a warning.
in_root sh -c 'ls /usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so' >/dev/null \
    || fail "Qt's Wayland platform plugin is not installed with the package"
in_root vornix-fwtool --version | grep -q '^vornix-fwtool ' || fail "vornix-fwtool does not run"

# The window, on an X server of the host whose socket is in the root. The
# font files that the running updater has mapped are the faces it draws
# with (Qt's FreeType engine maps each face it uses), read from outside.
display=:$((90 + RANDOM % 100))
mkdir -p "$work/fb"
Xvfb "$display" -screen 0 640x480x24 -nolisten tcp -fbdir "$work/fb" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -S "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
[ -S "/tmp/.X11-unix/X${display#:}" ] || fail "Xvfb did not start"
mkdir -p "$root/tmp/.X11-unix"
mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
# A user's home and runtime folder on the root's /tmp, so that what the run
# writes there (fontconfig's cache, the instance lock) is not taken for
# something the package left.
mkdir -p -m 700 "$root/tmp/home" "$root/tmp/run"
chroot "$root" env -i PATH=/usr/bin:/bin HOME=/tmp/home XDG_RUNTIME_DIR=/tmp/run DISPLAY="$display" \
    QT_QPA_PLATFORM=xcb vornix-updater >"$work/updater.log" 2>&1 &
app_pid=$!
DISPLAY=$display xdotool search --sync --onlyvisible --name 'Vornix Firmware Updater' >/dev/null &
search_pid=$!
for _ in $(seq 300); do kill -0 "$search_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$search_pid" 2>/dev/null; then
    kill "$search_pid"
    cat "$work/updater.log"
    fail "the updater's window did not appear"
fi
# The pointer out of the way of the screenshots.
DISPLAY=$display xdotool mousemove 639 479
faces() { grep -oE '[^/ ]+\.(ttf|otf|ttc|pfb|pfa)$' "/proc/$app_pid/maps" 2>/dev/null | sort -u; }
# Loaded faces, once the first text is drawn.
for _ in $(seq 300); do [ -n "$(faces)" ] && break; sleep 0.1; done
# Every text at window load (title strip, device state, buttons) is drawn
# in the designed sans-serif face or its metric twin, never in a fallback.
faces >"$work/faces-load.txt"
echo "faces at window load: $(tr '\n' ' ' <"$work/faces-load.txt")"
[ -s "$work/faces-load.txt" ] || fail "no font face loaded by the updater"
if grep -v '^LiberationSans-' "$work/faces-load.txt"; then
    cat "$work/updater.log"
    fail "the window draws text in a face other than its designed sans-serif"
fi
screenshot() {
    python3 "$source/tests/packaging/xwd-to-png.py" "$work/fb/Xvfb_screen0" "$1"
}
[ -n "$shots" ] && screenshot "$shots/clean-system-start.png"
# The help text shows ten seconds after start with no device; its commands
# are set in the document's Courier, whose metric twin is Liberation Mono.
for _ in $(seq 300); do faces | grep -q '^LiberationMono-' && break; sleep 0.1; done
faces >"$work/faces-help.txt"
echo "faces with the help text: $(tr '\n' ' ' <"$work/faces-help.txt")"
grep -q '^LiberationMono-' "$work/faces-help.txt" || fail "the help text's commands are not in Courier's metric twin"
if grep -vE '^Liberation(Sans|Mono)-' "$work/faces-help.txt"; then
    fail "the help text draws in a face other than its designed ones"
fi
[ -n "$shots" ] && screenshot "$shots/clean-system-help.png"
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=
kill "$xvfb_pid"
wait "$xvfb_pid" 2>/dev/null || true
xvfb_pid=
umount "$root/tmp/.X11-unix"

# lintian on the package as built (the host is the same Debian release).
lintian --allow-root --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 \
    || { cat "$work/lintian.log"; fail "lintian"; }
if grep -qE '^[EW]:' "$work/lintian.log"; then cat "$work/lintian.log"; fail "lintian warnings"; fi

# The purge leaves nothing of the package: none of its files, no file that
# the root did not have before, apart from what the dependencies that stay
# installed brought, and no trace in dpkg's records.
in_root apt-get purge -y -q vornix-updater >"$work/purge.log" 2>&1 \
    || { cat "$work/purge.log"; fail "apt-get purge"; }
snapshot >"$work/after.txt"
comm -13 "$work/before.txt" "$work/after.txt" >"$work/new.txt"
# Paths owned by the dependencies that stay installed (and their folders,
# some of which the package shares).
# Debian 12 merges /bin, /sbin and /lib into /usr: a file that dpkg lists
# under /bin lies in /usr/bin.
in_root dpkg-query -L $(in_root dpkg-query -W -f '${Package}\n') 2>/dev/null \
    | sed 's|^/|./|; p; s#^\./\(bin\|sbin\|lib\|lib64\)/#./usr/\1/#' | sort -u >"$work/owned.txt"
comm -23 "$work/new.txt" "$work/owned.txt" >"$work/left.txt"
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|/$||' | sort -u >"$work/package-files.txt"
if grep -Fxf "$work/package-files.txt" "$work/left.txt" >"$work/kept.txt"; then
    while read -r path; do ls -lad "$root/$path"; done <"$work/kept.txt"
    cat "$work/purge.log"
    fail "the purge left files of the package"
fi
if grep -i 'vornix' "$work/left.txt"; then fail "the purge left files of the package"; fi
if in_root dpkg-query -W vornix-updater >/dev/null 2>&1; then
    fail "dpkg still knows the package after the purge"
fi
if ls "$root"/var/lib/dpkg/info/vornix-updater.* >/dev/null 2>&1; then
    fail "dpkg's records of the package are left"
fi
if [ -s "$work/left.txt" ]; then
    echo "$(wc -l <"$work/left.txt") paths left by the dependencies' maintainer scripts (caches, alternatives, services), for example:"
    head -n 15 "$work/left.txt" | sed 's/^/  /'
fi
echo "clean system OK in $(($(date +%s) - started)) s: $(basename "$deb")"
