#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# /init of the test guest (busybox). Loads the modules, mounts the host's root read-only and the
# results share, runs the test script chrooted into the host's root (with an empty /tmp of its own,
# in which the folders of the host's /tmp that the run uses are put back), writes its exit status into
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
# The guest's /tmp is its own, empty tmpfs; the host's /tmp stays reachable under /hosttmp, so that
# a source or build tree there can be put back in its place below (read-only, as the rest).
mkdir -p /hosttmp
mount -o bind /newroot/tmp /hosttmp || fail "cannot keep the host's /tmp"
mount -t proc proc /newroot/proc
mount -t sysfs sysfs /newroot/sys
mount -t devtmpfs devtmpfs /newroot/dev
mount -t tmpfs tmpfs /newroot/tmp
mount -t tmpfs tmpfs /newroot/run
mkdir -p /newroot/tmp/zu-results
mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 results /newroot/tmp/zu-results || fail "cannot mount the results share"
# The folders of the host's /tmp that the run needs (run-guest.sh lists them: a clone under /tmp).
if [ -f /newroot/tmp/zu-results/hostdirs ]; then
    while read -r d; do
        [ -n "$d" ] || continue
        mkdir -p "/newroot/tmp/$d"
        mount -o bind "/hosttmp/$d" "/newroot/tmp/$d" || fail "cannot put the host's /tmp/$d in its place"
    done < /newroot/tmp/zu-results/hostdirs
fi
mkdir -p /newroot/dev/pts /newroot/dev/shm
mount -t devpts devpts /newroot/dev/pts
mount -t tmpfs tmpfs /newroot/dev/shm

r=/newroot/tmp/zu-results
chroot /newroot /bin/sh -c '. /tmp/zu-results/params.sh && exec /bin/bash "$ZU_GUEST_SCRIPT"' > $r/guest.log 2>&1
echo $? > $r/status
sync
umount $r
poweroff -f
