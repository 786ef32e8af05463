# SPDX-License-Identifier: Apache-2.0
# Runs Doxygen over the configured Doxyfile: cmake -DDOXYFILE=<file> -DOUTPUT=<dir> [-DREQUIRED=ON]
# [-DLENIENT=ON] -P doxygen.cmake. The reference lands in <dir>/html, made afresh. Doxygen is looked
# for now, not when the project was configured, so installing it is all it takes. Without it the
# script fails with REQUIRED and otherwise says that the reference is left out. LENIENT (for
# installing) lets warnings pass: the docs target and CI are where they fail the build.
# A reference from an earlier run never stands in for this one.
cmake_policy(VERSION 3.21)
file(REMOVE_RECURSE "${OUTPUT}/html")
find_program(ZU_DOXYGEN NAMES doxygen NO_CACHE)
if(NOT ZU_DOXYGEN)
  set(advice "Doxygen is not installed; the API reference needs it (Debian: apt-get install doxygen)")
  if(REQUIRED)
    message(FATAL_ERROR "${advice}, then build the docs target again.")
  endif()
  message(STATUS "${advice}: the API reference is left out.")
  return()
endif()

file(MAKE_DIRECTORY "${OUTPUT}")
file(WRITE "${OUTPUT}/Doxyfile.run" "@INCLUDE = \"${DOXYFILE}\"\nOUTPUT_DIRECTORY = \"${OUTPUT}\"\n")
if(LENIENT)
  file(APPEND "${OUTPUT}/Doxyfile.run" "WARN_AS_ERROR = NO\nWARNINGS = NO\nWARN_IF_UNDOCUMENTED = NO\n"
                                       "WARN_IF_DOC_ERROR = NO\nWARN_IF_INCOMPLETE_DOC = NO\n")
endif()
execute_process(COMMAND "${ZU_DOXYGEN}" "${OUTPUT}/Doxyfile.run" WORKING_DIRECTORY "${OUTPUT}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT EXISTS "${OUTPUT}/html/index.html")
  file(REMOVE_RECURSE "${OUTPUT}/html")
  if(LENIENT)
    message(FATAL_ERROR "Doxygen failed: see its messages above.")
  endif()
  message(FATAL_ERROR "Doxygen failed (every warning counts as an error): see its messages above.")
endif()
