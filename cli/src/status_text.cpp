// SPDX-License-Identifier: Apache-2.0
#include "status_text.hpp"

#include <cstdio>

namespace zucli {

namespace {

namespace p = zu::protocol;

// The extra fields the record shows (looked up when compiling: a name the table lacks stops the build).
constexpr const p::StatusExtra& kTarget = p::statusExtra("target");
constexpr const p::StatusExtra& kForceLimit = p::statusExtra("force_limit");
constexpr const p::StatusExtra& kFault = p::statusExtra("fault");
constexpr const p::StatusExtra& kTemperature = p::statusExtra("temperature_c");
constexpr const p::StatusExtra& kVoltage = p::statusExtra("voltage_v");

unsigned extraField(const MotionStatus& s, const p::StatusExtra& e) {
    unsigned v = 0;
    for (size_t i = 0; i < e.size; ++i) v |= unsigned{s.extra[e.at + i]} << (8 * i);
    return v;
}

// The field in its unit (0.1 degC as degrees).
double inUnits(const MotionStatus& s, const p::StatusExtra& e) { return extraField(s, e) / static_cast<double>(e.divisor); }

}  // namespace

const char* stateName(uint8_t state) { return p::stateName(state); }

// Takes its offset from the caller instead of the table, and reads both at and at + 1, so the last
// byte index cannot be passed. Bytes 0x2C, 0x01 give 300.
unsigned extra16(const MotionStatus& s, size_t at) { return s.extra[at] | unsigned{s.extra[at + 1]} << 8; }

std::string statusLine(const MotionStatus& s) {
    std::string marks;
    // A flag adds text whether it is set or clear, in table order, so a clear flag can show as
    // well as a set one.
    for (const p::StatusFlag& f : p::kStatusFlags) marks += s.statusLow & f.bit ? f.setMark : f.clearMark;
    char buf[160];
    // The fixed widths keep successive lines aligned in a live view; snprintf cuts off whatever
    // would not fit the buffer.
    std::snprintf(buf, sizeof buf, "%-8s position %6d  speed %6d  current %5d  %s", stateName(s.statusHigh), s.value1, s.value2,
                  s.value3, marks.c_str());
    return buf;
}

Value statusValue(const MotionStatus& s) {
    Value flags = Value::array();
    // Only set flags are named here; flag_bits below keeps the whole low byte, including bits the
    // table has no entry for.
    for (const p::StatusFlag& f : p::kStatusFlags)
        if (s.statusLow & f.bit) flags.push(f.name);
    Value v = Value::object();
    v.set("state", stateName(s.statusHigh))
        .set("state_code", static_cast<unsigned>(s.statusHigh))
        .set("flags", flags)
        .set("flag_bits", Value::hex(s.statusLow, 1))
        .set("position", static_cast<int>(s.value1))
        .set("speed", static_cast<int>(s.value2))
        .set("current", static_cast<int>(s.value3))
        .set("target", extraField(s, kTarget))
        .set("force_limit", extraField(s, kForceLimit))
        .set("fault", Value::hex(extraField(s, kFault), 2))
        .set("temperature_c", inUnits(s, kTemperature))
        .set("voltage_v", inUnits(s, kVoltage));
    return v;
}

}  // namespace zucli
