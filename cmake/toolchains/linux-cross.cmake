# SPDX-License-Identifier: Apache-2.0
# What the Linux cross toolchains share; the including file sets ZU_CROSS_TRIPLE (the compiler
# prefix and Debian's sysroot under /usr), ZU_CROSS_PROCESSOR and ZU_CROSS_QEMU.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${ZU_CROSS_PROCESSOR})
set(CMAKE_C_COMPILER ${ZU_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ZU_CROSS_TRIPLE}-g++)

# A root given on the command line (an unpacked package, say) is searched before the sysroot.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${ZU_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian ships the emulators as qemu-<arch>-static (qemu-user-static) or qemu-<arch> (qemu-user).
# -L points the emulated dynamic loader at the target's libraries.
find_program(ZU_CROSS_QEMU_PROGRAM NAMES ${ZU_CROSS_QEMU}-static ${ZU_CROSS_QEMU})
if(ZU_CROSS_QEMU_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZU_CROSS_QEMU_PROGRAM} -L /usr/${ZU_CROSS_TRIPLE})
endif()

# GoogleTest built for the target from Debian's sources.
list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR}/modules)
