// SPDX-License-Identifier: Apache-2.0
// Communication mode: four device-defined bytes, written with 0xC1 and read with 0xC2. The library
// copies them in order and gives them no meaning; when a new mode takes effect is the device's call.
#include "bus/command.hpp"

using namespace zu;

namespace {

// Code, flag and the four mode bytes.
constexpr uint8_t ModeAt = 2;

auto modeInto(CommMode* mode) {
    return into(mode, [](CommMode& m, const ServoFrame& f) { std::memcpy(m.bytes, &f.data[ModeAt], sizeof m.bytes); });
}

}  // namespace

ZU_EXPORT ResultCode ZU_CALL ZuGripper_SetCommMode(ServoBus* bus, uint8_t id, const CommMode* mode, uint16_t timeout) {
    if (mode == nullptr) return NullArgument;
    return command(bus, Request(id, ZU_CODE_SET_COMM_MODE).bytes(mode->bytes, sizeof mode->bytes),
                   replyOf<ZU_CODE_SET_COMM_MODE>(), timeout);
}
// The full length is required before the flag is looked at.
ZU_EXPORT ResultCode ZU_CALL ZuGripper_GetCommMode(ServoBus* bus, uint8_t id, CommMode* mode, uint16_t timeout) {
    return command(bus, Request(id, ZU_CODE_GET_COMM_MODE), replyOf<ZU_CODE_GET_COMM_MODE>(), timeout, modeInto(mode));
}

ZU_EXPORT ResultCode ZU_CALL AsynParse_ZuGripper_SetCommMode(const ServoFrame* frame, uint16_t* idOut) {
    return parse(frame, idOut, parseOf<ZU_CODE_SET_COMM_MODE>());
}
// Flag before the full length: a short failure reply is 251 here.
ZU_EXPORT ResultCode ZU_CALL AsynParse_ZuGripper_GetCommMode(const ServoFrame* frame, uint16_t* idOut, CommMode* mode) {
    return parse(frame, idOut, parseOf<ZU_CODE_GET_COMM_MODE>(), modeInto(mode));
}
