// SPDX-License-Identifier: Apache-2.0
// Device parameters: identifier, CAN FD and RS-485 rates, update rate, parameter recovery. The
// library changes nothing on its own side; the application reconfigures its transport and uses
// the new identifier in later calls.
#include "bus/command.hpp"

#include <algorithm>

using namespace zu;

namespace {

// A set-identifier reply of exactly the length that reaches its reason word is the device's
// refusal, carrying that word.
constexpr uint8_t SetIdRefusalLen = protocol::row(ZU_CODE_SET_ID).valueAt + protocol::row(ZU_CODE_SET_ID).valueSize;

}  // namespace

// 0xEA {word}. The device hands its word back only when it refuses (data[1] = 0).
ZU_EXPORT ResultCode ZU_CALL ZuParam_Recover(ServoBus* bus, uint8_t id, uint32_t* word, uint16_t timeout) {
    if (word == nullptr) return NullArgument;
    return command(bus, Request(id, ZU_CODE_RECOVER).u32(*word), Reply::untested(), timeout,
                   into(word, [](uint32_t& w, const ServoFrame& f) {
                       if (f.data[1] != 0) return Ok;
                       w = le32(f, 2);
                       return Refused;
                   }));
}

ZU_EXPORT ResultCode ZU_CALL ZuParam_SetCanFDBaudRate(ServoBus* bus, uint8_t id, uint32_t first, uint32_t second,
                                                      uint16_t timeout) {
    return command(bus, Request(id, ZU_CODE_CANFD_RATE).u32(first).u32(second), replyOf<ZU_CODE_CANFD_RATE>(), timeout);
}

// 0xE9 {newId, word}. The device answers from its new identifier, so the reply is taken from any
// identifier. It is judged by its length alone: six bytes are a refusal with the device's word.
ZU_EXPORT ResultCode ZU_CALL ZuParam_SetID(ServoBus* bus, uint8_t id, uint8_t newId, uint32_t* word, uint16_t timeout) {
    if (word == nullptr) return NullArgument;
    return command(bus, Request(id, ZU_CODE_SET_ID).u8(newId).u32(*word).replyFromAnyId(), Reply::untested(), timeout,
                   into(word, [](uint32_t& w, const ServoFrame& f) {
                       if (f.len != SetIdRefusalLen) return Ok;
                       w = le32(f, 2);
                       return Refused;
                   }));
}

ZU_EXPORT ResultCode ZU_CALL ZuParam_SetRS485BaudRate(ServoBus* bus, uint8_t id, uint32_t rate, uint16_t timeout) {
    return command(bus, Request(id, ZU_CODE_RS485_RATE).u32(rate), replyOf<ZU_CODE_RS485_RATE>(), timeout);
}

// 0xEE {rate}. The reply copy, code byte included, is filled on refusal as well as on success.
ZU_EXPORT ResultCode ZU_CALL ZuParam_SetUpateRate(ServoBus* bus, uint8_t id, uint16_t rate, uint8_t* replyCopy,
                                                  uint16_t timeout) {
    return command(bus, Request(id, ZU_CODE_UPDATE_RATE).u16(rate), Reply::untested(), timeout,
                   all(ifGiven(replyCopy, 0, [](uint8_t& out, const ServoFrame& f) {
                           std::memcpy(&out, f.data, std::min<size_t>(f.len, ZU_FRAME_DATA_SIZE));
                       }),
                       verdict(checkReply<ZU_CODE_UPDATE_RATE>)));
}
