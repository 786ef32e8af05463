// SPDX-License-Identifier: Apache-2.0
// The device's motion status as people and scripts read it.
//
// The device's status byte holds its motion state in the high nibble and four flags in the low
// one; the three status values are position (encoder counts), speed (counts per second, negative
// while opening) and motor current (mA). The 16 extra bytes carry, little-endian: target (0..1),
// force limit in mA (2..3), fault code (4), motion curve (5), winding temperature in 0.1 degC
// (6..7), supply voltage in 0.1 V (8..9), encoder limit (10..11), encoder counts per revolution
// (12..13) and the device's clock (14..15).
#pragma once

#include "value.hpp"

#include <ZuGripperLib.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace zucli {

enum class MotionState : uint8_t { Idle = 0, Moving = 1, Holding = 2, Homing = 3, Fault = 4, Braked = 5 };
inline constexpr uint8_t kFlagEnabled = 0x1, kFlagHomed = 0x2, kFlagTargetReached = 0x4, kFlagFaultPending = 0x8;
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
