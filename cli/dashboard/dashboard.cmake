# SPDX-License-Identifier: Apache-2.0
# zugripper dashboard: the HTTP server (Debian's cpp-httplib) inside the tool and the page's files
# beside it, plotted with Debian's dygraphs. Built when both are found (ZU_DASHBOARD=AUTO), or
# required (ON), or left out (OFF); a machine without them still builds everything else.
set(ZU_DASHBOARD AUTO CACHE STRING "Build 'zugripper dashboard': AUTO (when cpp-httplib and dygraphs are found), ON or OFF")
set_property(CACHE ZU_DASHBOARD PROPERTY STRINGS AUTO ON OFF)

set(ZUCLI_DASHBOARD_PAGE ${CMAKE_CURRENT_SOURCE_DIR}/dashboard)
set(ZUCLI_DASHBOARD_FILES ${ZUCLI_DASHBOARD_PAGE}/index.html ${ZUCLI_DASHBOARD_PAGE}/app.js ${ZUCLI_DASHBOARD_PAGE}/style.css
    ${ZUCLI_DASHBOARD_PAGE}/icon.svg)
set(ZUCLI_DYGRAPHS_DIR /usr/share/javascript/dygraphs CACHE PATH "Where Debian's libjs-dygraphs keeps dygraph.min.js")

set(ZUCLI_DASHBOARD_MISSING "")
if(WIN32)
  set(ZUCLI_DASHBOARD_MISSING "a POSIX system")
elseif(CMAKE_CROSSCOMPILING AND NOT ZU_DASHBOARD STREQUAL "ON")
  # The build machine's pkg-config would name its own cpp-httplib, not the target's.
  set(ZUCLI_DASHBOARD_MISSING "a native build (or ZU_DASHBOARD=ON with the target's cpp-httplib)")
else()
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(CPPHTTPLIB QUIET IMPORTED_TARGET cpp-httplib)
  endif()
  if(NOT CPPHTTPLIB_FOUND)
    list(APPEND ZUCLI_DASHBOARD_MISSING "cpp-httplib (Debian: libcpp-httplib-dev)")
  endif()
  if(NOT EXISTS ${ZUCLI_DYGRAPHS_DIR}/dygraph.min.js)
    list(APPEND ZUCLI_DASHBOARD_MISSING "dygraphs (Debian: libjs-dygraphs)")
  endif()
endif()

set(ZUCLI_DASHBOARD_BUILT OFF CACHE INTERNAL "")
if(ZU_DASHBOARD STREQUAL "OFF")
  message(STATUS "zugripper dashboard: off (ZU_DASHBOARD=OFF)")
  set(ZUCLI_DASHBOARD_LEFT_OUT "ZU_DASHBOARD=OFF left it out")
elseif(ZUCLI_DASHBOARD_MISSING)
  list(JOIN ZUCLI_DASHBOARD_MISSING ", " ZUCLI_DASHBOARD_MISSING_TEXT)
  if(ZU_DASHBOARD STREQUAL "ON")
    message(FATAL_ERROR "zugripper dashboard: ZU_DASHBOARD=ON, but it needs ${ZUCLI_DASHBOARD_MISSING_TEXT}")
  endif()
  message(STATUS "zugripper dashboard: skipped, it needs ${ZUCLI_DASHBOARD_MISSING_TEXT}")
  set(ZUCLI_DASHBOARD_LEFT_OUT "it needs ${ZUCLI_DASHBOARD_MISSING_TEXT}, which the build did not find")
else()
  set(ZUCLI_DASHBOARD_BUILT ON CACHE INTERNAL "")  # the packages depend on dygraphs then
  message(STATUS "zugripper dashboard: built (cpp-httplib ${CPPHTTPLIB_VERSION}, dygraphs in ${ZUCLI_DYGRAPHS_DIR})")
  # What the server checks and keeps, apart from the HTTP library: the units test it.
  add_library(zugripper_dashboard_core STATIC src/dashboard/gate.cpp src/dashboard/requests.cpp src/dashboard/hub.cpp)
  target_link_libraries(zugripper_dashboard_core PUBLIC zugripper_cli_core)
  target_compile_options(zugripper_dashboard_core PRIVATE ${ZUCLI_WARNINGS})
  # The command itself, among the tool's steps (step.cpp lists it when built).
  target_sources(zugripper_cli_commands PRIVATE src/dashboard/dashboard.cpp)
  target_link_libraries(zugripper_cli_commands PRIVATE zugripper_dashboard_core PkgConfig::CPPHTTPLIB)
  # The page of the source tree for the built tool; the installed tool finds its installed copy.
  target_compile_definitions(zugripper_cli_commands PRIVATE ZUCLI_HAVE_DASHBOARD=1 ZUCLI_DASHBOARD_PAGE_DIR="${ZUCLI_DASHBOARD_PAGE}"
                             ZUCLI_DASHBOARD_DYGRAPHS_DIR="${ZUCLI_DYGRAPHS_DIR}")
  install(FILES ${ZUCLI_DASHBOARD_FILES} DESTINATION ${CMAKE_INSTALL_DATADIR}/zugripper/dashboard COMPONENT tools)
  # dygraphs itself is the system's (Debian's libjs-dygraphs, which the tools package depends on),
  # served from where it lies; no copy travels with the page.

  if(ZU_BUILD_TESTS)
    add_executable(zugripper_dashboard_units tests/dashboard_test.cpp)
    target_link_libraries(zugripper_dashboard_units PRIVATE zugripper_dashboard_core GTest::gtest GTest::gtest_main)
    target_compile_options(zugripper_dashboard_units PRIVATE ${ZUCLI_WARNINGS})
    gtest_discover_tests(zugripper_dashboard_units DISCOVERY_TIMEOUT 60)
    # The built dashboard over HTTP, in every build the tests run in (the sanitizers' too).
    add_executable(zugripper_dashboard_server tests/dashboard_server_test.cpp)
    target_link_libraries(zugripper_dashboard_server PRIVATE PkgConfig::CPPHTTPLIB GTest::gtest GTest::gtest_main Threads::Threads)
    target_compile_options(zugripper_dashboard_server PRIVATE ${ZUCLI_WARNINGS})
    target_compile_definitions(zugripper_dashboard_server PRIVATE ZUGRIPPER_EXE="$<TARGET_FILE:zugripper>")
    add_dependencies(zugripper_dashboard_server zugripper)
    gtest_discover_tests(zugripper_dashboard_server DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  endif()
endif()

if(NOT ZUCLI_DASHBOARD_BUILT)
  # 'zugripper dashboard' says why this build has none (step.cpp); the tool's test expects it.
  target_compile_definitions(zugripper_cli_commands PRIVATE ZUCLI_DASHBOARD_LEFT_OUT="${ZUCLI_DASHBOARD_LEFT_OUT}")
  if(TARGET zugripper_cli_run)
    target_compile_definitions(zugripper_cli_run PRIVATE ZUCLI_DASHBOARD_LEFT_OUT=1)
  endif()
endif()
