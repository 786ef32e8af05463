// SPDX-License-Identifier: Apache-2.0
// The motion curve setting (one byte, written with 0xCD, read with 0xCE) and the motion list
// (0xD0, two bytes). Every reply is strict; the reader's reply needs its value byte as well.
#include "bus/command.hpp"

using namespace zu;

namespace {

// The curve byte sits after the flag, so a reader's reply is three bytes at least.
constexpr uint8_t CurveAt = 2;

}  // namespace

ZU_EXPORT ResultCode ZU_CALL ZuGripper_SetMotionCurve(ServoBus* bus, uint8_t id, uint8_t curve, uint16_t timeout) {
    return command(bus, Request(id, ZU_CODE_SET_MOTION_CURVE).u8(curve), replyOf<ZU_CODE_SET_MOTION_CURVE>(), timeout);
}
ZU_EXPORT ResultCode ZU_CALL ZuGripper_GetMotionCurve(ServoBus* bus, uint8_t id, uint8_t* out, uint16_t timeout) {
    return command(bus, Request(id, ZU_CODE_GET_MOTION_CURVE), replyOf<ZU_CODE_GET_MOTION_CURVE>(), timeout,
                   byteAt(out, CurveAt));
}
ZU_EXPORT ResultCode ZU_CALL ZuGripper_ApplyMotionList(ServoBus* bus, uint8_t id, uint8_t first, uint8_t second,
                                                       uint16_t timeout) {
    return command(bus, Request(id, ZU_CODE_MOTION_LIST).u8(first).u8(second), replyOf<ZU_CODE_MOTION_LIST>(), timeout);
}

ZU_EXPORT ResultCode ZU_CALL AsynParse_ZuGripper_SetMotionCurve(const ServoFrame* frame, uint16_t* idOut) {
    return parse(frame, idOut, parseOf<ZU_CODE_SET_MOTION_CURVE>());
}
// Unlike the synchronous reader, the flag is looked at before the full length.
ZU_EXPORT ResultCode ZU_CALL AsynParse_ZuGripper_GetMotionCurve(const ServoFrame* frame, uint16_t* idOut, uint8_t* out) {
    return parse(frame, idOut, parseOf<ZU_CODE_GET_MOTION_CURVE>(), byteAt(out, CurveAt));
}
ZU_EXPORT ResultCode ZU_CALL AsynParse_ZuGripper_ApplyMotionList(const ServoFrame* frame, uint16_t* idOut) {
    return parse(frame, idOut, parseOf<ZU_CODE_MOTION_LIST>());
}
