// SPDX-License-Identifier: Apache-2.0
// The motion command (0xCF). Its reply is a motion status, not an acknowledgement: data[1] carries
// the device's status nibbles, so the reply is judged on its code and length alone.
#include "bus/command.hpp"

using namespace zu;

// The reply needs the code and the status byte; DecodeMotionStatus fills whatever else its len
// reaches. The record travels field by field, low byte first, so the wire holds its seven bytes in order
// whatever the host's byte order.
ZU_EXPORT ResultCode ZU_CALL ZuGripper_MotionControl(ServoBus* bus, uint8_t id, const MotionCommand* command,
                                                     MotionStatus* status, uint16_t timeout) {
    if (command == nullptr) return NullArgument;
    const MotionCommand c = *command;
    const Request request = Request(id, ZU_CODE_MOTION).u8(c.byte0).u16(c.word1).u16(c.word2).u16(c.word3);
    return zu::command(bus, request, replyOf<ZU_CODE_MOTION>(), timeout, statusInto(status));
}

ZU_EXPORT ResultCode ZU_CALL AsynParse_ZuGripper_MotionControl(const ServoFrame* frame, uint16_t* idOut, MotionStatus* status) {
    return parse(frame, idOut, parseOf<ZU_CODE_MOTION>(), statusInto(status));
}
