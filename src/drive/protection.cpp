// SPDX-License-Identifier: Apache-2.0
// Protection configuration (a 16-bit word read with 0xA8, written with 0xA9) and the pure-current
// setting (0xAF, write only). 0xA8 and 0xA9 each have a second, bare export that carries no value
// and reports only the reply's flag byte, whatever the reply's code and length.
#include "bus/command.hpp"

using namespace zu;

namespace {

// Code, flag and the protection word.
constexpr uint8_t WordAt = 2;

}  // namespace

ZU_EXPORT ResultCode ZU_CALL ZuGripper_GetProtectionCfg(ServoBus* bus, uint8_t id, uint16_t* out, uint16_t timeout) {
    return command(bus, Request(id, ZU_CODE_GET_PROTECTION), replyOf<ZU_CODE_GET_PROTECTION>(), timeout, word(out, WordAt));
}
// The same request as the strict read; the reply's content is not kept.
ZU_EXPORT ResultCode ZU_CALL ZuGripper_Read_Protoctl(ServoBus* bus, uint8_t id, uint16_t timeout) {
    return command(bus, Request(id, ZU_CODE_GET_PROTECTION), Reply::flagOnly(), timeout);
}
ZU_EXPORT ResultCode ZU_CALL ZuGripper_SetProtectionCfg(ServoBus* bus, uint8_t id, uint16_t value, uint16_t timeout) {
    return command(bus, Request(id, ZU_CODE_SET_PROTECTION).u16(value), replyOf<ZU_CODE_SET_PROTECTION>(), timeout);
}
// 0xA9 without the word: the device decides what a bare write means.
ZU_EXPORT ResultCode ZU_CALL ZuGripper_Set_Protoctl(ServoBus* bus, uint8_t id, uint16_t timeout) {
    return command(bus, Request(id, ZU_CODE_SET_PROTECTION), Reply::flagOnly(), timeout);
}
ZU_EXPORT ResultCode ZU_CALL ZuGripper_SetPureCurrentControl(ServoBus* bus, uint8_t id, uint16_t value, uint16_t timeout) {
    return command(bus, Request(id, ZU_CODE_PURE_CURRENT).u16(value), replyOf<ZU_CODE_PURE_CURRENT>(), timeout);
}

// Flag before the full length, unlike the synchronous read.
ZU_EXPORT ResultCode ZU_CALL AsynParse_ZuGripper_GetProtectionCfg(const ServoFrame* frame, uint16_t* idOut,
                                                                  uint16_t* valueOut) {
    return parse(frame, idOut, parseOf<ZU_CODE_GET_PROTECTION>(), word(valueOut, WordAt));
}
ZU_EXPORT ResultCode ZU_CALL AsynParse_ZuGripper_SetProtectionCfg(const ServoFrame* frame, uint16_t* idOut) {
    return parse(frame, idOut, parseOf<ZU_CODE_SET_PROTECTION>());
}
ZU_EXPORT ResultCode ZU_CALL AsynParse_ZuGripper_SetPureCurrentControl(const ServoFrame* frame, uint16_t* idOut) {
    return parse(frame, idOut, parseOf<ZU_CODE_PURE_CURRENT>());
}
