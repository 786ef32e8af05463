// SPDX-License-Identifier: Apache-2.0
// The motion entry points other commands (pid step, the demo, the dashboard) build on.
#pragma once

#include "context.hpp"

#include <ZuGripperLib.h>

#include <cstdint>
#include <string>

namespace zucli {

// The motion status now (a motion command in query mode).
MotionStatus queryStatus(Context& ctx);
// How long --wait follows a motion unless told otherwise.
inline constexpr uint64_t kWaitLimitMs = 20000;
// Follows a motion until it ends and returns its last status; fails on a device fault or when the
// motion outlasts limitMs.
// Interrupted, it sends stop and reports it with the last status (an Interruption).
MotionStatus followMotion(Context& ctx, const std::string& what, uint64_t limitMs);
// Sends stop after an interrupt and throws the Interruption that says what was sent and the last
// status the device reported.
[[noreturn]] void stopAfterInterrupt(Context& ctx, const std::string& what, const MotionStatus* last);
// Why the device does not carry out a motion, from its status (an exit-7 failure), or nothing.
void requireReady(const Context& ctx, const MotionStatus& s, const std::string& what);

}  // namespace zucli
