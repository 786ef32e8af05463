# SPDX-License-Identifier: Apache-2.0
# Windows x64 with Debian's mingw-w64 cross compiler, POSIX thread model (g++-mingw-w64-x86-64-posix:
# std::thread and std::mutex need it). The C++ runtime, libgcc and winpthread are linked statically,
# so ZuGripperLib.dll and the programs need nothing but the system's DLLs. Test programs run under
# Debian's wine64, so CTest runs the suite on the build machine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(ZU_CROSS_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZU_CROSS_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZU_CROSS_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZU_CROSS_TRIPLE}-windres)

# A root given on the command line (an unpacked package, say) is searched before the sysroot.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${ZU_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# Debian's wine64 package puts the loader outside PATH; the wine package adds /usr/bin/wine64.
find_program(ZU_WINE_PROGRAM NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(ZU_WINE_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env WINEDEBUG=-all ${ZU_WINE_PROGRAM})
endif()

# GoogleTest built for the target from Debian's sources.
list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR}/modules)
