// SPDX-License-Identifier: Apache-2.0
// The device log: settings, upload start and stop, reads of four bytes at a 24-bit position, and
// erasing. The library keeps no upload state; the application drives the reads.
#include "bus/command.hpp"

using namespace zu;

namespace {

constexpr uint8_t MaxLogRead = 4;
// Code, position echo (3), four log bytes.
constexpr uint8_t LogReadReplyLen = protocol::row(ZU_CODE_LOG_READ).replyLen;

}  // namespace

// 0xE4 {first, second}. The device answers 0 in data[1] on success, the reverse of erasing.
ZU_EXPORT ResultCode ZU_CALL ZuFunc_LogSetEnable(ServoBus* bus, uint8_t id, uint8_t first, uint8_t second, uint16_t timeout) {
    return command(bus, Request(id, ZU_CODE_LOG_SETTINGS).u8(first).u8(second), replyOf<ZU_CODE_LOG_SETTINGS>(), timeout);
}

// 0xE0 {chunkLimit} or, with a start value, {start, chunkLimit}. Any reply is success; each output
// is written when it is given and the reply reaches it.
ZU_EXPORT ResultCode ZU_CALL ZuFunc_StartLogUpload(ServoBus* bus, uint8_t id, uint32_t start, uint8_t* chunkLimit,
                                                   uint32_t* total, uint8_t* state, uint16_t timeout) {
    Request request(id, ZU_CODE_LOG_START);
    if (start != 0) request.u32(start);
    request.u8(chunkLimit != nullptr ? *chunkLimit : 0);
    return command(bus, request, Reply::untested(), timeout,
                   all(ifGiven(state, 2, [](uint8_t& o, const ServoFrame& f) { o = f.data[1]; }),
                       ifGiven(total, 6, [](uint32_t& o, const ServoFrame& f) { o = le32(f, 2); }),
                       ifGiven(chunkLimit, 7, [](uint8_t& o, const ServoFrame& f) { o = lowered(o, f.data[6]); })));
}

// 0xE1 {position, 24 bits}. Its own argument errors give 251; the echoed position ties the reply
// to this request, so a reply for another position gives 253 rather than the wrong bytes.
ZU_EXPORT ResultCode ZU_CALL ZuFunc_ReadLogData(ServoBus* bus, uint8_t id, uint32_t position, uint8_t* buffer, uint8_t count,
                                                uint16_t timeout) {
    if (bus == nullptr || buffer == nullptr || count < 1 || count > MaxLogRead) return Refused;
    const uint32_t asked = position & 0xFFFFFFu;
    return command(bus, Request(id, ZU_CODE_LOG_READ).u24(position), Reply::untested(), timeout,
                   into(buffer, [asked, count](uint8_t& out, const ServoFrame& f) {
                       if (f.data[0] != ZU_CODE_LOG_READ || f.len < LogReadReplyLen) return Refused;
                       if (le24(f, 1) != asked) return Malformed;
                       std::memcpy(&out, &f.data[4], count);
                       return Ok;
                   }));
}

// 0xE2: the value is taken from a reply of five bytes or more; only a reply shorter than two
// bytes is a failure.
ZU_EXPORT ResultCode ZU_CALL ZuFunc_StopLogUpload(ServoBus* bus, uint8_t id, uint32_t* value, uint16_t timeout) {
    return command(bus, Request(id, ZU_CODE_LOG_STOP), Reply::untested(), timeout,
                   all(ifGiven(value, 5, [](uint32_t& o, const ServoFrame& f) { o = le32(f, 1); }),
                       verdict([](const ServoFrame& f) { return f.len < 2 ? Refused : Ok; })));
}

ZU_EXPORT ResultCode ZU_CALL ZuFunc_ClearLogData(ServoBus* bus, uint8_t id, uint16_t timeout) {
    return command(bus, Request(id, ZU_CODE_LOG_CLEAR), replyOf<ZU_CODE_LOG_CLEAR>(), timeout);
}
