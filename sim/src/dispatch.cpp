// SPDX-License-Identifier: Apache-2.0
// Which requests the device answers and how: the handler of each code, the shortest request it
// needs, and the form a refusal takes for each code.
#include "device.hpp"

#include <array>

namespace zusim {

namespace {
using zu::protocol::Refusal;
}  // namespace

// Data[1] is a success flag, of either sense, in the replies of every code whose refusal is a flag
// value; also in the identifier change's, whose refusal adds a reason to the flag, and in the
// serial-number read's, whose flag the library does not look at.
bool replyHasFlag(uint8_t code) {
    const zu::protocol::CodeRow* row = zu::protocol::findCode(code);
    if (row == nullptr) return false;
    return row->refusal == Refusal::FlagZero || row->refusal == Refusal::FlagNonZero || code == ZU_CODE_SET_ID ||
           code == ZU_CODE_GET_SN;
}

namespace {

// The handler row of every code the device knows, from the family files.
// A code without a row in the protocol table gets no handler: the device does not know it.
struct Handlers {
    std::array<const HandlerRow*, 256> byCode{};
    Handlers() {
        for (auto family : {motionHandlers(), driveHandlers(), calibrationHandlers(), maintenanceHandlers(),
                            logHandlers(), upgradeHandlers()}) {
            for (const HandlerRow& row : family)
                if (zu::protocol::findCode(row.code) != nullptr) byCode[row.code] = &row;
        }
    }
};

const HandlerRow* rowOf(uint8_t code) {
    static const Handlers handlers;
    return handlers.byCode[code];
}

}  // namespace

ServoFrame& Reply::send(std::initializer_list<uint8_t> bytes) {
    ServoFrame f = d_.reply({code()});
    for (uint8_t b : bytes) f.data[f.len++] = b;
    return send(f);
}

ServoFrame& Reply::send(const ServoFrame& frame) {
    frames_.push_back(frame);
    return frames_.back();
}

std::vector<ServoFrame> Device::handle(const ServoFrame& request) {
    std::vector<ServoFrame> out;
    if (request.id != id || request.len == 0 || request.len > ZU_FRAME_DATA_SIZE) return out;
    const uint8_t code = request.data[0];
    const HandlerRow* row = rowOf(code);
    if (row == nullptr) return out;

    const FaultDraw faults = drawFaults(code);
    const bool refused = faults.eligible && faults.hit[0] && refusal(request, out);
    if (!refused) {
        if (request.len < zu::protocol::row(code).requestLen) {
            refusal(request, out);
        } else {
            Reply reply(*this, request, out);
            row->handler(*this, request, reply);
        }
    }
    if (!out.empty()) lastReply = out.back();
    applyFaults(code, faults, refused, out);
    return out;
}

// The answer of a device that does not carry out a request, in the form each code has for it:
// its own, or the flag value that says no, in a frame as long as the reply it stands for (so that a
// reader learns of the refusal rather than of a short frame). False for the codes whose replies
// have no way to say no.
bool Device::refusal(const ServoFrame& rq, std::vector<ServoFrame>& out) const {
    const uint8_t code = rq.data[0];
    const HandlerRow* handlers = rowOf(code);
    if (handlers == nullptr) return false;
    const zu::protocol::CodeRow& row = zu::protocol::row(code);
    Reply reply(*this, rq, out);
    if (handlers->refuse != nullptr) return handlers->refuse(*this, rq, reply);
    if (row.refusal != Refusal::FlagZero && row.refusal != Refusal::FlagNonZero) return false;
    reply.send({static_cast<uint8_t>(row.refusal == Refusal::FlagZero ? 0 : 1)}).len = row.replyLen;
    return true;
}

}  // namespace zusim
