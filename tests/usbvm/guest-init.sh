#!/bin/busybox sh
# The guest's first process, from the initramfs that tests/usbvm/usbvm builds.
#
# It loads the modules that reach the host's root file system (virtio PCI,
# 9p), mounts that root read-only with a tmpfs over it (overlayfs), so the
# guest sees every host path, the build tree included, and can write anywhere
# without touching the host. It then runs the one command the host left in
# the writable share "usbvmout" as root, writes its output and exit status
# there, and powers the machine off. A failure before the command ran ends
# with a line "usbvm-init: ..." on the console and no status file, which the
# host reports.

/bin/busybox mkdir -p /bin /sbin /proc /sys /dev
/bin/busybox --install -s /bin

fail() {
    echo "usbvm-init: $*" >/dev/console
    poweroff -f
    sleep 5
    exit 1
}

mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

# The order was resolved from the kernel's modules.dep when the initramfs
# was made: every module after the ones it needs.
while read -r module; do
    insmod "/modules/$module" || fail "cannot load module $module"
done </modules/load-order

mkdir -p /lower /rw /newroot /share
# msize: larger 9p messages mean fewer round trips through the emulated
# virtio queue; cache=loose lets the guest keep what it read (the shared root
# is read-only for the guest and the build tree does not change during a run).
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000,cache=loose,ro root /lower \
    || fail "cannot mount the host's root over 9p"
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000 usbvmout /share \
    || fail "cannot mount the writable share"

mount -t tmpfs -o mode=0755 tmpfs /rw
mkdir -p /rw/upper /rw/work
mount -t overlay overlay -o lowerdir=/lower,upperdir=/rw/upper,workdir=/rw/work /newroot \
    || fail "cannot put a writable layer over the host's root"

mount -t proc proc /newroot/proc
mount -t sysfs sysfs /newroot/sys
mount -t devtmpfs devtmpfs /newroot/dev
mkdir -p /newroot/dev/pts /newroot/dev/shm
mount -t devpts -o gid=5,mode=0620 devpts /newroot/dev/pts
mount -t tmpfs -o mode=1777 tmpfs /newroot/dev/shm
# /tmp stays the host's, seen through the writable layer: a build tree or a
# cache under it must be visible in the guest.
mount -t tmpfs -o mode=0755 tmpfs /newroot/run
mkdir -p /newroot/run/usbvm
mount --bind /share /newroot/run/usbvm

# The kernel's modules under the path modprobe looks at, so that the command
# can load what it needs with the host's own modprobe. Bound from the 9p
# mount itself, so that it does not matter what covers the cache's path in
# the new root.
release=$(uname -r)
modules_root=$(cat /share/modules-root) || fail "no modules-root in the share"
mkdir -p "/newroot/lib/modules/$release"
mount --bind "/lower$modules_root/lib/modules/$release" "/newroot/lib/modules/$release" \
    || fail "cannot find the kernel's modules under $modules_root"

echo "usbvm-init: running the command at $(cut -d" " -f1 /proc/uptime)s of uptime" >/dev/console
chroot /newroot /bin/sh -c \
    'bash /run/usbvm/command.sh >/run/usbvm/stdout 2>/run/usbvm/stderr </dev/null; echo $? >/run/usbvm/status.tmp'
mv /share/status.tmp /share/status
echo "usbvm-init: the command ended at $(cut -d" " -f1 /proc/uptime)s of uptime" >/dev/console
sync
poweroff -f
sleep 5
