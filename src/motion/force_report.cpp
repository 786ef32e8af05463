// SPDX-License-Identifier: Apache-2.0
// The force report (0xD1). The device answers the report settings with a report, and sends the
// same layout unasked; data[1] is the report's first byte, not a success flag.
#include "bus/command.hpp"

using namespace zu;

namespace {

// Code, byte0 and eight 16-bit readings; bytes past the table's reply length are ignored.
void fillReport(ForceReport& out, const ServoFrame& f) {
    ForceReport r{};
    r.byte0 = f.data[1];
    for (size_t k = 0; k < 8; ++k) r.readings[k] = le16(f, 2 + 2 * k);
    out = r;
}

}  // namespace

ZU_EXPORT ResultCode ZU_CALL ZuGripper_SetMotionForceReport(ServoBus* bus, uint8_t id, const uint8_t* settings,
                                                            ForceReport* report, uint16_t timeout) {
    // A send-only request has no reply to decode, so only there may the report be absent.
    if (settings == nullptr || (timeout != 0 && report == nullptr)) return NullArgument;
    return command(bus, Request(id, ZU_CODE_FORCE_REPORT).bytes(settings, 2), replyOf<ZU_CODE_FORCE_REPORT>(), timeout,
                   ifGiven(report, 0, fillReport));
}

// Checks come first here: a frame that is not a full report leaves idOut untouched too.
ZU_EXPORT ResultCode ZU_CALL AsynParse_ZuGripper_ForceSensorReport(const ServoFrame* frame, uint16_t* idOut,
                                                                   ForceReport* report) {
    constexpr Parse checksFirst = Parse::checksFirst(ZU_CODE_FORCE_REPORT, replyOf<ZU_CODE_FORCE_REPORT>().minLen);
    return parse(frame, idOut, checksFirst, into(report, fillReport));
}
