# SPDX-License-Identifier: Apache-2.0
# Compiles every C code block of README.md as its own translation unit, after the headers a CAN
# application on Linux includes anyway (sockets, SocketCAN, POSIX), so that no name in the README's
# code clashes with theirs. cmake -DREADME=<file> -DCC=<C compiler> -DINCLUDE_DIR=<include>
# -DGENERATED_INCLUDE_DIR=<build>/include -DWORK=<scratch dir> -P readme_snippets.cmake
cmake_policy(VERSION 3.21)

set(prelude [=[
#define _DEFAULT_SOURCE 1
#include <arpa/inet.h>
#include <linux/can.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>
]=])

file(STRINGS "${README}" lines)
set(blocks 0)
set(in_block OFF)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
foreach(line IN LISTS lines)
  if(NOT in_block AND line MATCHES "^```c[ \t]*$")
    set(in_block ON)
    math(EXPR blocks "${blocks} + 1")
    set(code "${prelude}#line 1 \"README.md, C block ${blocks}\"\n")
  elseif(in_block AND line MATCHES "^```")
    set(in_block OFF)
    set(source "${WORK}/readme_block_${blocks}.c")
    file(WRITE "${source}" "${code}")
    execute_process(COMMAND "${CC}" -std=c99 -Wall -Wextra -Wpedantic -Werror -I "${INCLUDE_DIR}"
                            -I "${GENERATED_INCLUDE_DIR}" -c "${source}" -o "${WORK}/readme_block_${blocks}.o"
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "README.md: C block ${blocks} does not compile beside the socket headers")
    endif()
  elseif(in_block)
    string(APPEND code "${line}\n")
  endif()
endforeach()
if(in_block)
  message(FATAL_ERROR "README.md: C block ${blocks} is not closed")
endif()
if(blocks EQUAL 0)
  message(FATAL_ERROR "README.md: no C code block found")
endif()
message(STATUS "README.md: ${blocks} C block(s) compile beside the socket headers")
