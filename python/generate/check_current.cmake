# SPDX-License-Identifier: Apache-2.0
# Fails when the checked-in Python view of the protocol table (CHECKED_IN) differs from what the
# build writes from the table now (GENERATED).
if(NOT EXISTS "${GENERATED}")
  message(FATAL_ERROR "${GENERATED} was not written: build the target zugripper_protocol_module_view")
endif()
file(READ "${GENERATED}" generated)
file(READ "${CHECKED_IN}" checked_in)
if(NOT generated STREQUAL checked_in)
  message(FATAL_ERROR "${CHECKED_IN} is not what the protocol table makes now (${GENERATED}); "
                      "build the target zugripper_protocol_module_update and commit the result")
endif()
