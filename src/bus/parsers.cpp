// SPDX-License-Identifier: Apache-2.0
// The generic parsers: an acknowledgement of any code, and the single 16-bit readings.
#include "bus/command.hpp"

using namespace zu;

// The code is not looked at: any command's acknowledgement.
ZU_EXPORT ResultCode ZU_CALL AsynParse_ZuGripper_Ack(const ServoFrame* frame, uint16_t* idOut) {
    if (frame == nullptr || idOut == nullptr) return NullArgument;
    *idOut = static_cast<uint16_t>(frame->id);
    if (frame->len < 2) return Malformed;
    return frame->data[1] == 0 ? Refused : Ok;
}

// The frame's own code selects the reading: protection word, Iq current, encoder count, limit,
// rated value, touch ADC value. Any other code is malformed here, whatever valueOut holds.
ZU_EXPORT ResultCode ZU_CALL AsynParse_ZuGripper_GetParam(const ServoFrame* frame, uint16_t* idOut, uint16_t* valueOut) {
    if (frame == nullptr) return NullArgument;
    switch (frame->data[0]) {
    case ZU_CODE_GET_PROTECTION:
    case ZU_CODE_IQ_CURRENT:
    case ZU_CODE_ENCODER_NOW:
    case ZU_CODE_ENCODER_LIMIT:
    case ZU_CODE_ENCODER_RATED:
    case ZU_CODE_TOUCH_ADC: return parse(frame, idOut, Parse::value(frame->data[0], 4), word(valueOut, 2));
    default:
        if (idOut != nullptr) *idOut = static_cast<uint16_t>(frame->id);
        return Malformed;
    }
}
