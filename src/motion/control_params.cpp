// SPDX-License-Identifier: Apache-2.0
// The gripper's control parameters: written with 0xCA, read with 0xCB. Each code has several
// exports that differ in payload, output form and how strictly the reply is judged. The 16-bit
// exports put the fixed byte 0x02 ahead of their payload; the device defines what it selects.
#include "bus/command.hpp"

using namespace zu;

namespace {

constexpr uint8_t WordParameter = 0x02;
// Two parameter bytes follow the flag in a read reply.
constexpr uint8_t ValueAt = 2;

ResultCode getControlParam(ServoBus* bus, uint8_t id, uint8_t* out, uint16_t timeout) {
    return command(bus, Request(id, ZU_CODE_GET_CONTROL_PARAM), replyOf<ZU_CODE_GET_CONTROL_PARAM>(), timeout,
                   bytes(out, ValueAt, 2));
}

}  // namespace

ZU_EXPORT ResultCode ZU_CALL ZuGripper_SetControlParam(ServoBus* bus, uint8_t id, const uint8_t* param, uint16_t timeout) {
    if (param == nullptr) return NullArgument;
    return command(bus, Request(id, ZU_CODE_SET_CONTROL_PARAM).bytes(param, 2), replyOf<ZU_CODE_SET_CONTROL_PARAM>(), timeout);
}
// Looks at the reply's flag byte only, even when the reply is shorter than two bytes.
ZU_EXPORT ResultCode ZU_CALL ZuGripper_Control_Write(ServoBus* bus, uint8_t id, uint16_t value, uint16_t timeout) {
    return command(bus, Request(id, ZU_CODE_SET_CONTROL_PARAM).u8(WordParameter).u16(value), Reply::flagOnly(), timeout);
}
// Strict, and the full length is required before the flag is looked at.
ZU_EXPORT ResultCode ZU_CALL ZuGripper_GetControlParam(ServoBus* bus, uint8_t id, uint8_t* out, uint16_t timeout) {
    return getControlParam(bus, id, out, timeout);
}
// The flag is not looked at: a reply that reports failure still hands back its value.
ZU_EXPORT ResultCode ZU_CALL ZuGripper_Control_Read(ServoBus* bus, uint8_t id, uint16_t* out, uint16_t timeout) {
    constexpr Reply lengthOnly = Reply::lengthOnly(replyOf<ZU_CODE_GET_CONTROL_PARAM>().minLen);
    return command(bus, Request(id, ZU_CODE_GET_CONTROL_PARAM).u8(WordParameter), lengthOnly, timeout, word(out, ValueAt));
}
// The plain read, keeping only its second byte.
ZU_EXPORT ResultCode ZU_CALL ZuGripper_Chioce_Read(ServoBus* bus, uint8_t id, uint16_t* out, uint16_t timeout) {
    if (out == nullptr) return NullArgument;
    uint8_t pair[2] = {};
    const ResultCode rc = getControlParam(bus, id, pair, timeout);
    if (rc == Ok && timeout != 0) *out = pair[1];
    return rc;
}

ZU_EXPORT ResultCode ZU_CALL AsynParse_ZuGripper_SetControlParam(const ServoFrame* frame, uint16_t* idOut) {
    return parse(frame, idOut, parseOf<ZU_CODE_SET_CONTROL_PARAM>());
}
// Unlike the synchronous reader, the flag is looked at before the full length.
ZU_EXPORT ResultCode ZU_CALL AsynParse_ZuGripper_GetControlParam(const ServoFrame* frame, uint16_t* idOut, uint8_t* out) {
    return parse(frame, idOut, parseOf<ZU_CODE_GET_CONTROL_PARAM>(), bytes(out, ValueAt, 2));
}
