# SPDX-License-Identifier: Apache-2.0
# Read by cpack before it makes any package. A component that no install rule of this build names
# (the Python binding in a build without it, say) would give an empty package: leave it out, and
# say so.
cmake_policy(VERSION 3.21)
file(GLOB_RECURSE zu_install_scripts "${CPACK_ZU_BINARY_DIR}/cmake_install.cmake"
     "${CPACK_ZU_BINARY_DIR}/*/cmake_install.cmake")
list(FILTER zu_install_scripts EXCLUDE REGEX "/_CPack_Packages/")
set(zu_rules "")
foreach(script IN LISTS zu_install_scripts)
  file(READ "${script}" text)
  string(APPEND zu_rules "${text}")
endforeach()
set(zu_components "")
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  if(zu_rules MATCHES "CMAKE_INSTALL_COMPONENT STREQUAL \"${component}\"")
    list(APPEND zu_components ${component})
  else()
    string(TOUPPER "${component}" upper)
    message(STATUS "CPack: no install rule for component '${component}' in this build: "
                   "${CPACK_DEBIAN_${upper}_PACKAGE_NAME} is not made")
  endif()
endforeach()
set(CPACK_COMPONENTS_ALL ${zu_components})

# Each package's description starts with its own summary line: no common one in front of it.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
