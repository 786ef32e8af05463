# SPDX-License-Identifier: Apache-2.0
# Linux on 32-bit ARM, hard-float ABI, with Debian's cross compiler (g++-arm-linux-gnueabihf). Test
# programs run under user-mode emulation (qemu-user-static), so CTest runs the suite on the build
# machine.
set(ZU_CROSS_TRIPLE arm-linux-gnueabihf)
set(ZU_CROSS_PROCESSOR armv7l)
set(ZU_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
