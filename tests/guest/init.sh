#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# /init of the test guest (busybox). Loads the modules, mounts the host's root read-only and the
# results share, runs the test script chrooted into the host's root, writes its exit status into
# the results share and powers off. A watchdog powers off whatever happens.
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

for m in $(cat /modules/order); do
    insmod /modules/$m.ko || echo "guest: loading $m failed"
done

limit=600
for arg in $(cat /proc/cmdline); do
    case "$arg" in (zu.watchdog=*) limit=${arg#zu.watchdog=} ;; esac
done
( sleep "$limit"; echo "guest: watchdog: no result after $limit s, powering off"; sync; poweroff -f ) &

fail() {
    echo "guest: $*"
    poweroff -f
}
mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose,msize=262144 hostroot /newroot || fail "cannot mount the host root"
mount -t proc proc /newroot/proc
mount -t sysfs sysfs /newroot/sys
mount -t devtmpfs devtmpfs /newroot/dev
mount -t tmpfs tmpfs /newroot/tmp
mount -t tmpfs tmpfs /newroot/run
mkdir -p /newroot/tmp/zu-results
mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 results /newroot/tmp/zu-results || fail "cannot mount the results share"
mkdir -p /newroot/dev/pts /newroot/dev/shm
mount -t devpts devpts /newroot/dev/pts
mount -t tmpfs tmpfs /newroot/dev/shm

r=/newroot/tmp/zu-results
chroot /newroot /bin/sh -c '. /tmp/zu-results/params.sh && exec /bin/bash "$ZU_GUEST_SCRIPT"' > $r/guest.log 2>&1
echo $? > $r/status
sync
umount $r
poweroff -f
