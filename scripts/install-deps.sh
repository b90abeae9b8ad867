#!/usr/bin/env bash
# Installs the Debian 12 packages the updater needs to build, run and test.
# Idempotent: only packages that are missing are installed.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config git ccache
    qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev
    libhidapi-dev libudev-dev libsodium-dev minisign
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    clang libclang-rt-14-dev
    binutils srecord python3 hyperfine
    umockdev libumockdev-dev avrdude dfu-programmer
    qemu-system-x86 busybox-static cpio kmod udev
    xvfb xauth dbus-daemon
    desktop-file-utils appstream lintian
    qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools linguist-qt6
    python3-pyatspi at-spi2-core gir1.2-atspi-2.0 fonts-liberation2
    orca speech-dispatcher xdotool weston qt6-wayland debootstrap
    zstd curl
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
