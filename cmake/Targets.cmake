# SPDX-License-Identifier: Apache-2.0
# What differs between the machines the library is built for: Linux on x86-64, ARM64 and 32-bit
# ARM, and Windows x64 (cmake/toolchains/). Included at the end of the top-level CMakeLists.txt,
# once every target exists.

# ---- Windows: ZuGripperLib.dll with its import library libZuGripperLib.dll.a ----
if(WIN32)
  set_target_properties(ZuGripperLib PROPERTIES PREFIX "")
endif()

if(NOT ZU_BUILD_TESTS)
  return()
endif()

# ---- The public header as C99, C11 and C++ on this target's compilers ----
# C99 is compiled by the test support library; C11 here; C++ by every test.
add_library(zu_header_c11 OBJECT ${PROJECT_SOURCE_DIR}/tests/c/header_c99.c)
target_include_directories(zu_header_c11 PRIVATE ${PROJECT_SOURCE_DIR}/include)
set_target_properties(zu_header_c11 PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_compile_options(zu_header_c11 PRIVATE -Wall -Wextra -pedantic -Werror)

# The header under a compiler that defines no __GNUC__ and follows MSVC's rules: clang for the
# MSVC target, syntax only (its own stddef.h and stdint.h, no Windows SDK needed), for a user of
# the DLL and for the library's own build.
find_program(ZU_CLANG NAMES clang-14 clang)
if(ZU_CLANG)
  foreach(lang c99 c11 c++14 c++20)
    foreach(side user library)
      set(defs "")
      if(side STREQUAL "library")
        set(defs -DZUGRIPPERLIB_BUILDING)
      endif()
      if(lang MATCHES "^c\\+\\+")
        set(kind c++)
      else()
        set(kind c)
      endif()
      add_test(NAME HeaderUnderMsvcRules.${lang}.${side}
               COMMAND ${ZU_CLANG} --target=x86_64-pc-windows-msvc -fms-compatibility -ffreestanding -std=${lang}
                       -Wall -Wextra -pedantic -Werror -fsyntax-only ${defs} -I${PROJECT_SOURCE_DIR}/include
                       -x ${kind} ${PROJECT_SOURCE_DIR}/tests/c/header_c99.c)
    endforeach()
  endforeach()
endif()

# ---- Windows: the DLL needs nothing but the system's own DLLs ----
if(WIN32)
  add_test(NAME DllNeedsOnlySystemDlls
           COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:ZuGripperLib> -DOBJDUMP=${CMAKE_OBJDUMP}
                   -P ${PROJECT_SOURCE_DIR}/cmake/CheckSystemDlls.cmake)
  if(TARGET zugripper)
    add_test(NAME ToolNeedsOnlySystemDllsAndTheLibrary
             COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:zugripper> -DOBJDUMP=${CMAKE_OBJDUMP}
                     -DALSO=$<TARGET_FILE_NAME:ZuGripperLib> -P ${PROJECT_SOURCE_DIR}/cmake/CheckSystemDlls.cmake)
  endif()
endif()

# ---- Cross builds: the tool's own tests start it under the same emulator as CTest ----
if(CMAKE_CROSSCOMPILING_EMULATOR AND NOT WIN32 AND TARGET zugripper_cli_run)
  set(words "")
  foreach(word IN LISTS CMAKE_CROSSCOMPILING_EMULATOR)
    list(APPEND words "\"${word}\"")
  endforeach()
  list(JOIN words "," words)
  target_compile_definitions(zugripper_cli_run PRIVATE "ZUGRIPPER_LAUNCHER=${words}")
endif()
