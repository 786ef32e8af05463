# SPDX-License-Identifier: Apache-2.0
# The version is written once, in project() of the top-level CMakeLists.txt. This script holds
# everything that carries a copy of it to that one: cmake -DVERSION=<x.y.z> -DSOURCE_DIR=<tree>
# -DVERSION_HEADER=<generated ZuGripperLibVersion.h> -P check_version.cmake
cmake_policy(VERSION 3.21)
set(faults "")

# The generated header, part by part and as text.
string(REPLACE "." ";" parts "${VERSION}")
list(GET parts 0 major)
list(GET parts 1 minor)
list(GET parts 2 patch)
file(READ "${VERSION_HEADER}" header)
foreach(pair "MAJOR;${major}" "MINOR;${minor}" "PATCH;${patch}" "STRING;\"${VERSION}\"")
  list(GET pair 0 name)
  list(GET pair 1 value)
  if(NOT header MATCHES "#define ZU_GRIPPER_LIB_VERSION_${name} ([^\n]*)\n" OR NOT CMAKE_MATCH_1 STREQUAL value)
    string(APPEND faults "  ZuGripperLibVersion.h: ZU_GRIPPER_LIB_VERSION_${name} is '${CMAKE_MATCH_1}', not ${value}\n")
  endif()
endforeach()

# The Python package: pyproject.toml takes its version from zugripper.__version__, a literal.
file(READ "${SOURCE_DIR}/python/pyproject.toml" pyproject)
if(NOT pyproject MATCHES "dynamic = \\[[^]]*\"version\"" OR
   NOT pyproject MATCHES "\nversion = {attr = \"zugripper.__version__\"}")
  string(APPEND faults "  python/pyproject.toml: the version is not taken from zugripper.__version__\n")
endif()
if(pyproject MATCHES "\nversion = \"")
  string(APPEND faults "  python/pyproject.toml: a version of its own\n")
endif()
file(READ "${SOURCE_DIR}/python/zugripper/__init__.py" init)
if(NOT init MATCHES "\n__version__ = \"([^\"]*)\"" OR NOT CMAKE_MATCH_1 STREQUAL VERSION)
  string(APPEND faults "  python/zugripper/__init__.py: __version__ is '${CMAKE_MATCH_1}', not ${VERSION}\n")
endif()

# The release has its section in the changelog (the Debian packages' changelog is made from it).
file(READ "${SOURCE_DIR}/CHANGELOG.md" changelog)
string(REPLACE "." "\\." version_pattern "${VERSION}")
if(NOT changelog MATCHES "\n## \\[${version_pattern}\\] - [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]\n")
  string(APPEND faults "  CHANGELOG.md: no section \"## [${VERSION}] - YYYY-MM-DD\"\n")
endif()

# The Debian packages: the newest entry of debian/changelog is this version, Debian revision apart.
file(STRINGS "${SOURCE_DIR}/debian/changelog" debian_entry LIMIT_COUNT 1)
if(NOT debian_entry MATCHES "^zugripperlib \\(([^)-]+)-[^)]+\\) " OR NOT CMAKE_MATCH_1 STREQUAL VERSION)
  string(APPEND faults "  debian/changelog: the newest entry is '${debian_entry}', not of ${VERSION}-<revision>\n")
endif()

if(faults)
  message(FATAL_ERROR "Not of version ${VERSION} (CMakeLists.txt):\n${faults}")
endif()
message(STATUS "version ${VERSION}: header, Python package, changelog and debian/changelog agree")
