#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Boots a Linux guest under QEMU and runs one script inside it, with the host's root shared
# read-only (so the guest runs this build tree's binaries and the host's python3, can-utils and
# iproute2) and a second share for the results.
#
#   run-guest.sh SCRIPT RESULTS_DIR [NAME=VALUE...]
#
# The NAME=VALUE pairs reach the script as environment variables. Exit status: the script's own;
# 77 when QEMU cannot start at all (a failure instead when CI=true, unless QEMU is not installed);
# 124 when the guest did not finish in time.
#
# Environment: ZU_GUEST_KERNEL (default: the newest /boot/vmlinuz-* with modules), ZU_GUEST_TIMEOUT
# (seconds, default 900), ZU_GUEST_SMP (default 2), ZU_GUEST_ACCEL (default tcg; kvm where it works).
set -uo pipefail

script=$(realpath "$1")
results=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
timeout_s=${ZU_GUEST_TIMEOUT:-900}
qemu=${ZU_QEMU:-qemu-system-x86_64}

skip() {
    echo "guest test skipped: $*"
    if [ "${CI:-}" = "true" ] && command -v "$qemu" >/dev/null 2>&1; then
        echo "CI=true and $qemu is installed: a guest that cannot start is a failure here"
        exit 1
    fi
    exit 77
}

command -v "$qemu" >/dev/null 2>&1 || skip "$qemu is not installed (Debian package qemu-system-x86)"

kernel=${ZU_GUEST_KERNEL:-}
if [ -z "$kernel" ]; then
    for k in $(ls -1 /boot/vmlinuz-* 2>/dev/null | sort -V -r); do
        [ -d "/lib/modules/${k#/boot/vmlinuz-}" ] && { kernel=$k; break; }
    done
fi
[ -n "$kernel" ] && [ -r "$kernel" ] || skip "no readable kernel with modules in /boot (Debian package linux-image-amd64)"
kver=${kernel#/boot/vmlinuz-}

rm -rf "$results"
mkdir -p "$results"
results=$(realpath "$results")
initrd=$results/initramfs.cpio.gz
if ! "$here/build-initramfs.sh" "$kver" "$initrd" 2> "$results/initramfs.err"; then
    cat "$results/initramfs.err"
    echo "guest test: building the initramfs failed"
    exit 1
fi

# The guest has an empty /tmp of its own: the folders of the host's /tmp that the script and the
# NAME=VALUE paths lie in (a clone or a build tree under /tmp) are put back there by init.sh.
: > "$results/hostdirs"
for path in "$script" "${@#*=}"; do
    case "$path" in
        (/tmp/?*)
            top=${path#/tmp/}
            top=${top%%/*}
            case "$top" in
                (zu-results|zu-work) echo "guest test: /tmp/$top is the guest's own; move the tree elsewhere"; exit 1 ;;
            esac
            grep -qxF "$top" "$results/hostdirs" || echo "$top" >> "$results/hostdirs"
            ;;
    esac
done

{
    printf 'export ZU_GUEST_SCRIPT=%q\n' "$script"
    printf 'export ZU_RESULTS=/tmp/zu-results\n'
    printf 'export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\n'
    printf 'export HOME=/tmp LANG=C.UTF-8\n'
    for kv in "$@"; do printf 'export %s=%q\n' "${kv%%=*}" "${kv#*=}"; done
} > "$results/params.sh"

accel=${ZU_GUEST_ACCEL:-tcg}
cpu=max
[ "$accel" = kvm ] && cpu=host
watchdog=$((timeout_s > 30 ? timeout_s - 15 : timeout_s))
start=$(date +%s.%N)
timeout --kill-after=10 "$timeout_s" "$qemu" \
    -accel "$accel" -cpu "$cpu" -smp "${ZU_GUEST_SMP:-2}" -m 1024 \
    -nodefaults -no-reboot -display none -serial "file:$results/console.log" \
    -kernel "$kernel" -initrd "$initrd" \
    -append "console=ttyS0 quiet loglevel=3 panic=-1 rdinit=/init zu.watchdog=$watchdog" \
    -fsdev local,id=hostroot,path=/,security_model=none,readonly=on,multidevs=remap \
    -device virtio-9p-pci,fsdev=hostroot,mount_tag=hostroot \
    -fsdev local,id=results,path="$results",security_model=none,multidevs=remap \
    -device virtio-9p-pci,fsdev=results,mount_tag=results \
    2> "$results/qemu.err"
qemu_status=$?
end=$(date +%s.%N)
awk -v a="$start" -v b="$end" 'BEGIN { printf "guest: boot to poweroff %.1f s\n", b - a }'

[ -f "$results/guest.log" ] && cat "$results/guest.log"
if [ "$qemu_status" = 124 ] || [ "$qemu_status" = 137 ]; then
    tail -n 30 "$results/console.log"
    echo "guest test: no poweroff within $timeout_s s"
    exit 124
fi
if [ ! -s "$results/console.log" ] && [ ! -f "$results/status" ]; then
    cat "$results/qemu.err"
    skip "QEMU could not start (exit $qemu_status): $(head -n 3 "$results/qemu.err" | tr '\n' ' ')"
fi
if [ ! -f "$results/status" ]; then
    tail -n 40 "$results/console.log"
    cat "$results/qemu.err"
    echo "guest test: the guest ended without a result (QEMU exit $qemu_status)"
    exit 1
fi
status=$(cat "$results/status")
[ "$status" = 0 ] || echo "guest test: the guest script failed with status $status"
exit "$status"
