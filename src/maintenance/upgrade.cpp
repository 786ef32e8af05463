// SPDX-License-Identifier: Apache-2.0
// Firmware upgrade: the start that agrees the transfer word and chunk limit with the device and
// waits until it is ready, the data chunks, and the finish. The application holds the image and
// counts positions; the library carries the values.
#include "bus/command.hpp"

using namespace zu;

namespace {

// Upgrade states of the start reply and its later status frames.
constexpr uint8_t StartAgain = protocol::kUpgradeStartAgain;
constexpr uint8_t Ready = protocol::kUpgradeReady;
// Status frames examined after a start before the call gives up waiting for Ready.
constexpr int MaxStates = 10;

// After a start whose reply asked to wait: further 0xF1 status frames on the start's stream, no
// request, until one reports Ready. The tenth state that is not Ready is followed by one more frame, which ends the
// call whatever it holds. Each wait has its own start tick.
ResultCode awaitReady(Exchange& x, uint16_t timeout) {
    for (int examined = 0; examined < MaxStates; ++examined) {
        if (x.reply.data[1] == Ready) return Ok;
        const ResultCode rc = x.awaitNext(timeout);
        if (rc != Ok) return rc;
    }
    return Ok;
}

}  // namespace

// 0xF1 {size (24 bits), transfer word, chunk limit}. Every start writes the outputs from its own
// first reply; state 0 asks for a new start carrying the device's values, which the call makes at
// most ZU_UPGRADE_MAX_RESTARTS times, so a device stuck in state 0 cannot hold it forever.
ZU_EXPORT ResultCode ZU_CALL ZuFunc_StartUpgrade(ServoBus* bus, uint8_t id, uint32_t size, uint16_t* transferWord,
                                                 uint8_t* chunkLimit, uint8_t* state, uint16_t timeout) {
    if (bus == nullptr || transferWord == nullptr || chunkLimit == nullptr || state == nullptr) return NullArgument;
    for (int restarts = 0; restarts <= ZU_UPGRADE_MAX_RESTARTS; ++restarts) {
        Exchange x(Request(id, ZU_CODE_UPGRADE_START).u24(size).u16(*transferWord).u8(*chunkLimit));
        const ResultCode rc = x.transactStream(bus, timeout);
        if (rc != Ok || timeout == 0) return rc;
        *state = x.reply.data[1];
        *transferWord = le16(x.reply, 2);
        *chunkLimit = lowered(*chunkLimit, x.reply.data[4]);
        if (*state != StartAgain) return awaitReady(x, timeout);
    }
    return Refused;
}

// 0xF2 {position (24 bits), chunk}. The frame holds ZU_UPGRADE_MAX_CHUNK chunk bytes after the
// code and position; a longer chunk is refused before anything is sent. The device's position
// comes back unchecked: comparing it is the application's business.
ZU_EXPORT ResultCode ZU_CALL ZuFunc_WriteUpgradeData(ServoBus* bus, uint8_t id, uint32_t position, const uint8_t* bytes,
                                                     uint8_t count, uint32_t* returnedPosition, uint16_t timeout) {
    if (count > ZU_UPGRADE_MAX_CHUNK || (count > 0 && bytes == nullptr)) return NullArgument;
    return command(bus, Request(id, ZU_CODE_UPGRADE_DATA).u24(position).bytes(bytes, count), Reply::untested(), timeout,
                   into(returnedPosition, [](uint32_t& o, const ServoFrame& f) { o = le24(f, 1); }));
}

// 0xF3 {value}. The device's status and value are delivered on every reply; status 0 is success,
// the reverse of reset.
ZU_EXPORT ResultCode ZU_CALL ZuFunc_FinishUpgrade(ServoBus* bus, uint16_t id, uint32_t* value, uint32_t* finishStatus,
                                                  uint16_t timeout) {
    if (value == nullptr) return NullArgument;
    return command(bus, Request(id, ZU_CODE_UPGRADE_FINISH).u32(*value), Reply::untested(), timeout,
                   all(into(finishStatus, [](uint32_t& o, const ServoFrame& f) { o = f.data[1]; }),
                       into(value, [](uint32_t& o, const ServoFrame& f) { o = le32(f, 2); }),
                       verdict(checkReply<ZU_CODE_UPGRADE_FINISH>)));
}
