// SPDX-License-Identifier: Apache-2.0
// The device's motion status as people and scripts read it, in the layout the protocol table
// gives: the motion state in the status byte's high nibble, four flags in its low one, position,
// speed and current, and the fields of the 16 extra bytes.
#pragma once

#include "value.hpp"

#include <ZuGripperLib.h>
#include <protocol_table.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace zucli {

using zu::protocol::MotionState;
using zu::protocol::kFlagEnabled;
using zu::protocol::kFlagHomed;
using zu::protocol::kFlagTargetReached;
using zu::protocol::kFlagFaultPending;
inline constexpr uint8_t kModeQuery = 0, kModeMove = 1;

// The periodic status frames: from 0x100 + device, with the motion code, at the update rate.
inline constexpr uint8_t kPeriodicStatusCode = ZU_CODE_MOTION;

const char* stateName(uint8_t state);
// A 16-bit little-endian value of the extra bytes.
unsigned extra16(const MotionStatus& s, size_t at);

// A decoded motion status as a record.
Value statusValue(const MotionStatus& status);
// One line of it, for the live views and the bus decoder.
std::string statusLine(const MotionStatus& status);

}  // namespace zucli
