#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Builds the guest's initramfs: a static busybox, the kernel modules the CAN stack, the 9p
# shares and the plug queue discipline (a transmit queue that holds frames) need, with what they
# depend on, in load order, and init.sh as /init.
#
#   build-initramfs.sh KERNEL_VERSION OUTPUT.cpio.gz
set -euo pipefail

kver=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
busybox=${BUSYBOX:-/bin/busybox}
moddir=/lib/modules/$kver

[ -d "$moddir" ] || { echo "no modules for kernel $kver in $moddir" >&2; exit 2; }
file -L "$busybox" 2>/dev/null | grep -q 'statically linked' || {
    echo "$busybox is not a static busybox (install busybox-static)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work"/{bin,dev,proc,sys,newroot,modules}
cp "$busybox" "$work/bin/busybox"
for applet in sh mount umount insmod poweroff sleep cat echo mkdir kill chroot sync; do
    ln -s busybox "$work/bin/$applet"
done

# Depth first over modinfo's "depends", so that every module comes after what it needs. A module
# built into this kernel has no file and needs no loading.
order=()
declare -A seen=()
visit() {
    local name=$1 dep
    [ -n "${seen[$name]:-}" ] && return 0
    seen[$name]=1
    local deps
    deps=$(modinfo -k "$kver" -F depends "$name" 2>/dev/null) || return 0
    for dep in ${deps//,/ }; do visit "$dep"; done
    order+=("$name")
}
for m in virtio_pci 9pnet_virtio 9p can can-raw can-dev vcan sch_plug; do
    if ! modinfo -k "$kver" -n "$m" >/dev/null 2>&1; then
        grep -qE "/${m//-/[-_]}\.ko" "$moddir/modules.builtin" 2>/dev/null && continue
        echo "kernel $kver has no module $m" >&2; exit 2
    fi
    visit "$m"
done

: > "$work/modules/order"
for name in "${order[@]}"; do
    path=$(modinfo -k "$kver" -n "$name")
    case "$path" in
        (builtin|"") continue ;;
        (*.ko.xz) xz -dc "$path" > "$work/modules/$name.ko" ;;
        (*.ko.zst) zstd -dcq "$path" > "$work/modules/$name.ko" ;;
        (*.ko.gz) gzip -dc "$path" > "$work/modules/$name.ko" ;;
        (*) cp "$path" "$work/modules/$name.ko" ;;
    esac
    echo "$name" >> "$work/modules/order"
done

cp "$here/init.sh" "$work/init"
chmod 755 "$work/init"
(cd "$work" && find . | cpio -o -H newc --quiet) | gzip -1 > "$out"
