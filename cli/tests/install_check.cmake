# SPDX-License-Identifier: Apache-2.0
# Installs the tool's component into a fresh prefix and checks that the tool, its bash completion
# and its manual page land where the system looks for them. Run with -DBUILD=... -DPREFIX=...
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --component tools --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "installing the tools component failed: ${result}")
endif()
foreach(path bin/zugripper share/bash-completion/completions/zugripper share/man/man1/zugripper.1)
  if(NOT EXISTS "${PREFIX}/${path}")
    message(FATAL_ERROR "${path} was not installed")
  endif()
endforeach()
file(READ "${PREFIX}/share/man/man1/zugripper.1" page)
foreach(text ".SH NAME" ".SH COMMANDS" ".SH EXIT STATUS" "pid step TARGET" "\\-\\-yes")
  string(FIND "${page}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the manual page lacks '${text}'")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
