// SPDX-License-Identifier: Apache-2.0
// The tool's timeouts count ticks of the bus's tick counter (1 ms each), which wraps at the
// protocol's tick modulus: one tick short of it is the longest wait a timeout can tell apart from
// no wait at all.
#pragma once

#include <protocol_table.hpp>

#include <cstdint>

namespace zucli {

inline constexpr uint16_t kLongestTimeoutMs = zu::protocol::kTickModulus - 1;

}  // namespace zucli
