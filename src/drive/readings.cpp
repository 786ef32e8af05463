// SPDX-License-Identifier: Apache-2.0
// Encoder, stroke and current readings. Strict readers test code, length 4 and flag; their
// untested twins send the same request and take data[2..3] of whatever reply arrived.
#include "bus/command.hpp"

using namespace zu;

namespace {

// The strict reader takes the table's reply kind for its code; its untested twin any reply.
template <uint8_t code>
ResultCode readWord(ServoBus* bus, uint8_t id, uint16_t* out, uint16_t timeout, Reply kind = replyOf<code>()) {
    // The reply kind only decides which replies are accepted; the decoding is the same for both
    // twins. The word sits after code and flag, low byte first: data[2] = 0x34 and data[3] = 0x12
    // give 0x1234.
    return command(bus, Request(id, code), kind, timeout, word(out, 2));
}

// Counterpart of readWord for a frame the application already holds, so it takes no bus or
// timeout. The reply kind is fixed by the code here: the parsers have no untested twins.
template <uint8_t code>
ResultCode parseWord(const ServoFrame* frame, uint16_t* idOut, uint16_t* valueOut) {
    return parse(frame, idOut, parseOf<code>(), word(valueOut, 2));
}

// Passed as the last argument, this replaces readWord's default kind. Ok from such a call
// therefore doesn't show that the device accepted the request, since the flag isn't looked at.
constexpr Reply Untested = Reply::untested();

}  // namespace

ZU_EXPORT ResultCode ZU_CALL ZuGripper_GetIqCurrent(ServoBus* bus, uint8_t id, uint16_t* out, uint16_t timeout) {
    return readWord<ZU_CODE_IQ_CURRENT>(bus, id, out, timeout);
}
ZU_EXPORT ResultCode ZU_CALL ZuGripper_GetEncoderNow(ServoBus* bus, uint8_t id, uint16_t* out, uint16_t timeout) {
    return readWord<ZU_CODE_ENCODER_NOW>(bus, id, out, timeout);
}
// Sends the same code as GetEncoderNow and hands back the same raw encoder word; nothing is
// converted to a stroke length.
ZU_EXPORT ResultCode ZU_CALL ZuGripper_GetStroke(ServoBus* bus, uint8_t id, uint16_t* out, uint16_t timeout) {
    return readWord<ZU_CODE_ENCODER_NOW>(bus, id, out, timeout, Untested);
}
ZU_EXPORT ResultCode ZU_CALL ZuGripper_GetEncoderLimit(ServoBus* bus, uint8_t id, uint16_t* out, uint16_t timeout) {
    return readWord<ZU_CODE_ENCODER_LIMIT>(bus, id, out, timeout);
}
// Shares its code with GetEncoderLimit, so a change to that code's request reaches both exports.
ZU_EXPORT ResultCode ZU_CALL ZuGripper_GetStroke_Limit(ServoBus* bus, uint8_t id, uint16_t* out, uint16_t timeout) {
    return readWord<ZU_CODE_ENCODER_LIMIT>(bus, id, out, timeout, Untested);
}
ZU_EXPORT ResultCode ZU_CALL ZuGripper_GetEncoderRated(ServoBus* bus, uint8_t id, uint16_t* out, uint16_t timeout) {
    return readWord<ZU_CODE_ENCODER_RATED>(bus, id, out, timeout);
}
// Untested twin of GetEncoderRated, despite the different naming pattern.
ZU_EXPORT ResultCode ZU_CALL ZuGripperReadEncoderValue(ServoBus* bus, uint8_t id, uint16_t* out, uint16_t timeout) {
    return readWord<ZU_CODE_ENCODER_RATED>(bus, id, out, timeout, Untested);
}
// Rated encoder value write: {0xAE, value}, strict acknowledgement.
ZU_EXPORT ResultCode ZU_CALL ZuGripper_SetEncoderRated(ServoBus* bus, uint8_t id, uint16_t value, uint16_t timeout) {
    // The word goes out low byte first: value 0x1234 is sent as 0xAE, 0x34, 0x12.
    return command(bus, Request(id, ZU_CODE_SET_ENCODER_RATED).u16(value), replyOf<ZU_CODE_SET_ENCODER_RATED>(), timeout);
}

ZU_EXPORT ResultCode ZU_CALL AsynParse_ZuGripper_GetIqCurrent(const ServoFrame* frame, uint16_t* idOut, uint16_t* valueOut) {
    return parseWord<ZU_CODE_IQ_CURRENT>(frame, idOut, valueOut);
}
ZU_EXPORT ResultCode ZU_CALL AsynParse_ZuGripper_GetEncoderNow(const ServoFrame* frame, uint16_t* idOut, uint16_t* valueOut) {
    return parseWord<ZU_CODE_ENCODER_NOW>(frame, idOut, valueOut);
}
ZU_EXPORT ResultCode ZU_CALL AsynParse_ZuGripper_GetEncoderLimit(const ServoFrame* frame, uint16_t* idOut, uint16_t* valueOut) {
    return parseWord<ZU_CODE_ENCODER_LIMIT>(frame, idOut, valueOut);
}
ZU_EXPORT ResultCode ZU_CALL AsynParse_ZuGripper_GetEncoderRated(const ServoFrame* frame, uint16_t* idOut, uint16_t* valueOut) {
    return parseWord<ZU_CODE_ENCODER_RATED>(frame, idOut, valueOut);
}
// The acknowledgement is matched against the write's own code, not the rated read's, and yields no
// value beyond the identifier.
ZU_EXPORT ResultCode ZU_CALL AsynParse_ZuGripper_SetEncoderRated(const ServoFrame* frame, uint16_t* idOut) {
    return parse(frame, idOut, parseOf<ZU_CODE_SET_ENCODER_RATED>());
}
