#!/usr/bin/env bash
# The real CAN stack: boots a Linux guest under QEMU (TCG) with the kernel's CAN modules and runs
# the tool, the C API, the Python binding and the SocketCAN example against the virtual gripper on
# a vcan interface (tests/guest/README.md). Runs the default preset's build; the README's test
# command leaves this test out (label "guest") so that it runs once, here. With CI=true a guest
# that cannot start fails the job, unless QEMU is not installed at all.
set -euo pipefail
cd "$(dirname "$0")/../.."

if command -v apt-get >/dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    qemu-system-x86 linux-image-amd64 busybox-static can-utils python3-can iproute2 >/dev/null
fi

if [ ! -d build/default ]; then
  cmake --preset default >/dev/null
fi
cmake --build --preset default -j "$(nproc)" >/dev/null

start=$(date +%s)
status=0
ctest --test-dir build/default -L guest --output-on-failure || status=$?
echo "guest job: $(($(date +%s) - start)) s"
figures=build/default/tests/guest/results/figures
if [ -f "$figures" ]; then
  echo "figures of the guest run:"
  sed 's/^/  /' "$figures"
fi
exit $status
