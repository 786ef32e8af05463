# SPDX-License-Identifier: Apache-2.0
# Packages of a cross build, included by CMakeLists.txt before CPack: Debian packages for the target's
# architecture (arm64, armhf), one zip for Windows.

if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # dpkg's name of the target, not the build machine's.
  if(CMAKE_LIBRARY_ARCHITECTURE STREQUAL "aarch64-linux-gnu")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  elseif(CMAKE_LIBRARY_ARCHITECTURE STREQUAL "arm-linux-gnueabihf")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
  else()
    message(FATAL_ERROR "no Debian architecture known for ${CMAKE_LIBRARY_ARCHITECTURE}")
  endif()
  # dpkg-shlibdeps asks the build machine's package database, which knows the target's libraries
  # only as the cross toolchain's own packages. The dependencies are those of the toolchain that
  # built the package: its glibc and its compiler's C++ runtime.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  file(STRINGS /usr/${CMAKE_LIBRARY_ARCHITECTURE}/include/features.h glibc_minor REGEX "^#define[ \t]+__GLIBC_MINOR__")
  string(REGEX REPLACE ".*__GLIBC_MINOR__[ \t]+([0-9]+).*" "\\1" glibc_minor "${glibc_minor}")
  string(REGEX REPLACE "\\..*" "" gcc_major "${CMAKE_CXX_COMPILER_VERSION}")
  set(ZU_CROSS_DEPENDS "libc6 (>= 2.${glibc_minor}), libgcc-s1 (>= 3.0), libstdc++6 (>= ${gcc_major})")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${ZU_CROSS_DEPENDS}")
  set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${ZU_CROSS_DEPENDS}")
elseif(WIN32)
  # One zip: the DLL and the tool in bin, the import library and the CMake package in lib, the
  # header in include, the guide and the examples in share/doc.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGING_INSTALL_PREFIX "/")
  set(CPACK_PACKAGE_FILE_NAME zugripperlib-${PROJECT_VERSION}-windows-x64)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  # The statically linked runtime's debugging information would make the tool ten times larger.
  set(CPACK_STRIP_FILES TRUE)
endif()
