// SPDX-License-Identifier: Apache-2.0
// Which requests the device answers and how: the handler of each code, the shortest request it
// needs, and the form a refusal takes for each code.
#include "device.hpp"

#include <algorithm>

namespace zusim {

namespace {

// Shortest request of every code the device knows (data[0] included); 0 for an unknown code.
uint8_t minRequestLen(uint8_t code) {
    switch (code) {
    case 0xA0: case 0xA1: case 0xA2: case 0xA3: case 0xA7: case 0xA8: case 0xA9: case 0xAA: case 0xAB:
    case 0xAC: case 0xAD: case 0xB5: case 0xB6: case 0xBF: case 0xC2: case 0xCB: case 0xCE: case 0xE2:
    case 0xE3: case 0xEB: case 0xF0:
        return 1;
    case 0xB1: case 0xB2: case 0xB4: case 0xC0: case 0xC9: case 0xCC: case 0xCD: case 0xE0: case 0xE6:
        return 2;
    case 0xAE: case 0xAF: case 0xCA: case 0xD0: case 0xD1: case 0xE4: case 0xEE:
        return 3;
    case 0xE1: case 0xF2:
        return 4;
    case 0xC1: case 0xEA: case 0xED: case 0xF3:
        return 5;
    case 0xE9:
        return 6;
    case 0xA4: case 0xA5: case 0xA6: case 0xB0: case 0xF1:
        return 7;
    case 0xB3: case 0xCF: case 0xE5:
        return 8;
    case 0xEC:
        return 9;
    default:
        return 0;
    }
}

// Length of the device's normal reply of the codes whose data[1] is a success flag.
uint8_t replyLen(uint8_t code) {
    switch (code) {
    case 0xA1: case 0xA2: case 0xA3: case 0xB4: case 0xE6: return 8;
    case 0xC2: return 6;
    case 0xA8: case 0xAA: case 0xAB: case 0xAC: case 0xAD: case 0xB6: case 0xCB: case 0xEE: return 4;
    case 0xBF: case 0xCE: return 3;
    default: return 2;
    }
}

}  // namespace

bool replyHasFlag(uint8_t code) {
    switch (code) {
    case 0xA0: case 0xB1: case 0xB2: case 0xCF: case 0xD1: case 0xE0: case 0xE1: case 0xE2: case 0xF0: case 0xF1:
    case 0xF2:
        return false;
    default:
        return true;
    }
}

namespace {

// The handler row of every code the device knows, from the family files.
struct Handlers {
    std::array<const HandlerRow*, 256> byCode{};
    Handlers() {
        for (auto family : {motionHandlers(), driveHandlers(), calibrationHandlers(), maintenanceHandlers(),
                            logHandlers(), upgradeHandlers()}) {
            for (const HandlerRow& row : family) byCode[row.code] = &row;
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
    const uint8_t minLen = minRequestLen(code);
    if (row == nullptr || minLen == 0) return out;

    const FaultDraw faults = drawFaults(code);
    const bool refused = faults.eligible && faults.hit[0] && refusal(request, out);
    if (!refused) {
        if (request.len < minLen) {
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

// The answer of a device that does not carry out a request, in the form each code has for it.
// False for the codes whose replies have no way to say no.
bool Device::refusal(const ServoFrame& rq, std::vector<ServoFrame>& out) const {
    const uint8_t code = rq.data[0];
    const HandlerRow* row = rowOf(code);
    if (row == nullptr) return false;
    Reply reply(*this, rq, out);
    if (row->refuse != nullptr) return row->refuse(*this, rq, reply);
    if (!replyHasFlag(code)) return false;
    // As long as the reply it stands for, so that a reader learns of the refusal rather than of a
    // short frame.
    reply.send({0}).len = replyLen(code);
    return true;
}

}  // namespace zusim
