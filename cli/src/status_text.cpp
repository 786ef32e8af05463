// SPDX-License-Identifier: Apache-2.0
#include "status_text.hpp"

#include <cstdio>

namespace zucli {

const char* stateName(uint8_t state) {
    switch (static_cast<MotionState>(state)) {
    case MotionState::Idle: return "idle";
    case MotionState::Moving: return "moving";
    case MotionState::Holding: return "holding";
    case MotionState::Homing: return "homing";
    case MotionState::Fault: return "fault";
    case MotionState::Braked: return "braked";
    }
    return "unknown";
}

unsigned extra16(const MotionStatus& s, size_t at) { return s.extra[at] | unsigned{s.extra[at + 1]} << 8; }

std::string statusLine(const MotionStatus& s) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%-8s position %6d  speed %6d  current %5d  %s%s%s%s", stateName(s.statusHigh), s.value1,
                  s.value2, s.value3, s.statusLow & kFlagEnabled ? "[enabled]" : "[disabled]",
                  s.statusLow & kFlagHomed ? "[homed]" : "", s.statusLow & kFlagTargetReached ? "[reached]" : "",
                  s.statusLow & kFlagFaultPending ? "[FAULT]" : "");
    return buf;
}

Value statusValue(const MotionStatus& s) {
    Value flags = Value::array();
    if (s.statusLow & kFlagEnabled) flags.push("enabled");
    if (s.statusLow & kFlagHomed) flags.push("homed");
    if (s.statusLow & kFlagTargetReached) flags.push("target-reached");
    if (s.statusLow & kFlagFaultPending) flags.push("fault-pending");
    Value v = Value::object();
    v.set("state", stateName(s.statusHigh))
        .set("state_code", static_cast<unsigned>(s.statusHigh))
        .set("flags", flags)
        .set("flag_bits", Value::hex(s.statusLow, 1))
        .set("position", static_cast<int>(s.value1))
        .set("speed", static_cast<int>(s.value2))
        .set("current", static_cast<int>(s.value3))
        .set("target", extra16(s, 0))
        .set("force_limit", extra16(s, 2))
        .set("fault", Value::hex(s.extra[4], 2))
        .set("temperature_c", extra16(s, 6) / 10.0)
        .set("voltage_v", extra16(s, 8) / 10.0);
    return v;
}

}  // namespace zucli
