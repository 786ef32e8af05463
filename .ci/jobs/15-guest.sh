#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The real CAN stack: a Linux guest under QEMU (TCG) with the kernel's CAN modules, where the tool,
# the C API, the Python binding and the SocketCAN example meet the virtual gripper on a vcan
# interface (tests/guest/README.md). The README's test command ran it (label "guest", alone, since
# it is timing-sensitive); this job prints its figures, and runs it itself only where that run left
# none. With CI=true a guest that cannot start fails, unless QEMU is not installed at all.
set -euo pipefail
cd "$(dirname "$0")/../.."

figures=build/default/tests/guest/results/figures
status=0
if [ ! -f "$figures" ]; then
  if command -v apt-get >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
      qemu-system-x86 linux-image-amd64 busybox-static can-utils python3-can iproute2 curl >/dev/null
  fi
  [ -d build/default ] || cmake --preset default >/dev/null
  cmake --build --preset default -j "$(nproc)" >/dev/null
  start=$(date +%s)
  ctest --test-dir build/default -L guest --output-on-failure || status=$?
  echo "guest job: $(($(date +%s) - start)) s"
fi
if [ -f "$figures" ]; then
  echo "figures of the guest run:"
  sed 's/^/  /' "$figures"
elif [ "$status" = 0 ]; then
  echo "guest job: the guest test left no figures" >&2
  status=1
fi
exit $status
