// SPDX-License-Identifier: Apache-2.0
// Encoder, stroke and current readings. Strict readers test code, length 4 and flag; their
// untested twins send the same request and take data[2..3] of whatever reply arrived.
#include "bus/command.hpp"

using namespace zu;

namespace {

// The strict reader takes the table's reply kind for its code; its twin takes any reply.
enum class Judged : uint8_t { Strict, Untested };

ResultCode readWord(ServoBus* bus, uint8_t id, uint8_t code, Judged judged, uint16_t* out, uint16_t timeout) {
    const Reply kind = judged == Judged::Strict ? replyOf(code) : Reply::untested();
    return command(bus, Request(id, code), kind, timeout, word(out, 2));
}

ResultCode parseWord(const ServoFrame* frame, uint16_t* idOut, uint8_t code, uint16_t* valueOut) {
    return parse(frame, idOut, parseOf(code), word(valueOut, 2));
}

constexpr Judged Strict = Judged::Strict;
constexpr Judged Untested = Judged::Untested;

}  // namespace

ZU_EXPORT ResultCode ZU_CALL ZuGripper_GetIqCurrent(ServoBus* bus, uint8_t id, uint16_t* out, uint16_t timeout) {
    return readWord(bus, id, ZU_CODE_IQ_CURRENT, Strict, out, timeout);
}
ZU_EXPORT ResultCode ZU_CALL ZuGripper_GetEncoderNow(ServoBus* bus, uint8_t id, uint16_t* out, uint16_t timeout) {
    return readWord(bus, id, ZU_CODE_ENCODER_NOW, Strict, out, timeout);
}
ZU_EXPORT ResultCode ZU_CALL ZuGripper_GetStroke(ServoBus* bus, uint8_t id, uint16_t* out, uint16_t timeout) {
    return readWord(bus, id, ZU_CODE_ENCODER_NOW, Untested, out, timeout);
}
ZU_EXPORT ResultCode ZU_CALL ZuGripper_GetEncoderLimit(ServoBus* bus, uint8_t id, uint16_t* out, uint16_t timeout) {
    return readWord(bus, id, ZU_CODE_ENCODER_LIMIT, Strict, out, timeout);
}
ZU_EXPORT ResultCode ZU_CALL ZuGripper_GetStroke_Limit(ServoBus* bus, uint8_t id, uint16_t* out, uint16_t timeout) {
    return readWord(bus, id, ZU_CODE_ENCODER_LIMIT, Untested, out, timeout);
}
ZU_EXPORT ResultCode ZU_CALL ZuGripper_GetEncoderRated(ServoBus* bus, uint8_t id, uint16_t* out, uint16_t timeout) {
    return readWord(bus, id, ZU_CODE_ENCODER_RATED, Strict, out, timeout);
}
ZU_EXPORT ResultCode ZU_CALL ZuGripperReadEncoderValue(ServoBus* bus, uint8_t id, uint16_t* out, uint16_t timeout) {
    return readWord(bus, id, ZU_CODE_ENCODER_RATED, Untested, out, timeout);
}
// Rated encoder value write: {0xAE, value}, strict acknowledgement.
ZU_EXPORT ResultCode ZU_CALL ZuGripper_SetEncoderRated(ServoBus* bus, uint8_t id, uint16_t value, uint16_t timeout) {
    return command(bus, Request(id, ZU_CODE_SET_ENCODER_RATED).u16(value), replyOf(ZU_CODE_SET_ENCODER_RATED), timeout);
}

ZU_EXPORT ResultCode ZU_CALL AsynParse_ZuGripper_GetIqCurrent(const ServoFrame* frame, uint16_t* idOut, uint16_t* valueOut) {
    return parseWord(frame, idOut, ZU_CODE_IQ_CURRENT, valueOut);
}
ZU_EXPORT ResultCode ZU_CALL AsynParse_ZuGripper_GetEncoderNow(const ServoFrame* frame, uint16_t* idOut, uint16_t* valueOut) {
    return parseWord(frame, idOut, ZU_CODE_ENCODER_NOW, valueOut);
}
ZU_EXPORT ResultCode ZU_CALL AsynParse_ZuGripper_GetEncoderLimit(const ServoFrame* frame, uint16_t* idOut, uint16_t* valueOut) {
    return parseWord(frame, idOut, ZU_CODE_ENCODER_LIMIT, valueOut);
}
ZU_EXPORT ResultCode ZU_CALL AsynParse_ZuGripper_GetEncoderRated(const ServoFrame* frame, uint16_t* idOut, uint16_t* valueOut) {
    return parseWord(frame, idOut, ZU_CODE_ENCODER_RATED, valueOut);
}
ZU_EXPORT ResultCode ZU_CALL AsynParse_ZuGripper_SetEncoderRated(const ServoFrame* frame, uint16_t* idOut) {
    return parse(frame, idOut, parseOf(ZU_CODE_SET_ENCODER_RATED));
}
