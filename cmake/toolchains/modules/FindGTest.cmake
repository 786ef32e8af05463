# SPDX-License-Identifier: Apache-2.0
# find_package(GTest) for a cross build: the host's GoogleTest libraries are of the wrong machine,
# so GoogleTest is built for the target from the sources Debian's googletest package installs
# (ZU_GTEST_SOURCE_DIR, /usr/src/googletest by default). The targets are the ones the installed
# package provides: GTest::gtest, GTest::gtest_main, GTest::gmock, GTest::gmock_main.
if(NOT TARGET GTest::gtest)
  set(ZU_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources built for the target")
  if(EXISTS ${ZU_GTEST_SOURCE_DIR}/CMakeLists.txt)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(${ZU_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  endif()
endif()
include(FindPackageHandleStandardArgs)
if(TARGET GTest::gtest)
  set(GTEST_LIBRARIES GTest::gtest)
  set(GTEST_MAIN_LIBRARIES GTest::gtest_main)
  set(GTEST_BOTH_LIBRARIES GTest::gtest GTest::gtest_main)
  set(ZU_GTEST_TARGETS_MADE TRUE)
endif()
find_package_handle_standard_args(GTest REQUIRED_VARS ZU_GTEST_TARGETS_MADE)
