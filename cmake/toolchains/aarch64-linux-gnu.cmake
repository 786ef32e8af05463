# SPDX-License-Identifier: Apache-2.0
# Linux on 64-bit ARM with Debian's cross compiler (g++-aarch64-linux-gnu). Test programs run under
# user-mode emulation (qemu-user-static), so CTest runs the suite on the build machine.
set(ZU_CROSS_TRIPLE aarch64-linux-gnu)
set(ZU_CROSS_PROCESSOR aarch64)
set(ZU_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
