// SPDX-License-Identifier: Apache-2.0
// Injected faults and other nodes' traffic: what a real bus and a real device now and then do to
// the replies. Deterministic: every draw comes from the seeded generator.
#include "device.hpp"

#include <algorithm>

namespace zusim {

uint64_t splitmix(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

namespace {
enum FaultIndex : size_t { Refuse, Drop, Late, Duplicate, CorruptCode, CorruptFlag, Foreign, WrongId };
}  // namespace

double Device::draw() { return static_cast<double>(splitmix(rng) >> 11) * 0x1.0p-53; }

Device::FaultDraw Device::drawFaults(uint8_t code) {
    // Every rate is drawn for every request, so that the sequence depends on the seed alone.
    const FaultRates& r = cfg.faults.rates;
    const double rates[] = {r.refuse, r.drop, r.late, r.duplicate, r.corruptCode, r.corruptFlag, r.foreign, r.wrongId};
    FaultDraw f{};
    for (size_t i = 0; i < 8; ++i) f.hit[i] = draw() < rates[i];
    f.eligible = cfg.faults.onlyCode == 0 || cfg.faults.onlyCode == code;
    if (f.eligible) f.eligible = ++eligibleReplies > cfg.faults.skipReplies && faultsInjected < cfg.faults.maxFaults;
    return f;
}

void Device::applyFaults(uint8_t code, const FaultDraw& faults, bool refused, std::vector<ServoFrame>& out) {
    bool faulted = refused;
    if (!faults.eligible || out.empty()) {
        if (faulted) ++faultsInjected;
        return;
    }
    bool hit[8];
    std::copy(std::begin(faults.hit), std::end(faults.hit), hit);

    if (hit[CorruptCode]) out.front().data[0] ^= 0x80;
    // Only a success flag is corrupted: a flipped upgrade state or segment descriptor would
    // make the host wait for frames that never come.
    hit[CorruptFlag] = hit[CorruptFlag] && replyHasFlag(code);
    if (hit[CorruptFlag]) out.front().data[1] ^= 0x01;
    if (hit[WrongId]) {
        for (ServoFrame& f : out) f.id = ZU_REPLY_ID_OFFSET + (id ^ 1u);
    }
    if (hit[Duplicate]) {
        const std::vector<ServoFrame> copy = out;
        out.insert(out.end(), copy.begin(), copy.end());
    }
    if (hit[Foreign]) {
        ServoFrame foreign{};
        foreign.id = kForeignId;
        foreign.len = 1;
        foreign.data[0] = kForeignCode;
        out.insert(out.begin(), cfg.faults.foreignCount, foreign);
    }
    faulted = faulted || hit[Duplicate] || hit[CorruptCode] || hit[CorruptFlag] || hit[Foreign] || hit[WrongId];
    if (hit[Drop]) {
        out.clear();
        faulted = true;
    } else if (hit[Late]) {
        for (const ServoFrame& f : out) pending.push_back({now + cfg.faults.lateTicks, f});
        out.clear();
        faulted = true;
    }
    if (faulted) ++faultsInjected;
}

// Frames of other nodes sharing the bus; what they carry means nothing to this device.
void Device::otherTraffic(std::vector<ServoFrame>& out) {
    constexpr uint8_t kAll = OtherClassic | OtherFd | OtherExtended;
    const uint8_t kinds = cfg.faults.otherKinds & kAll;
    if (!(cfg.faults.otherPerTick > 0) || kinds == 0) return;
    for (otherDue += cfg.faults.otherPerTick; otherDue >= 1; otherDue -= 1) {
        while (!(kinds & (1u << otherNext))) otherNext = static_cast<uint8_t>((otherNext + 1) % 3);
        const auto kind = static_cast<uint8_t>(1u << otherNext);
        otherNext = static_cast<uint8_t>((otherNext + 1) % 3);
        ServoFrame f{};
        if (kind == OtherExtended) {
            f = lastReply.len != 0 ? lastReply : statusFrame(ZU_CODE_MOTION);
            f.id = kExtendedIdFlag | (ZU_REPLY_ID_OFFSET + id);
            std::fill(f.data + 2, f.data + ZU_FRAME_DATA_SIZE, uint8_t{0});
            std::fill(f.data + 2, f.data + std::max<uint8_t>(f.len, 2), kOtherFill);
        } else {
            f.id = kind == OtherClassic ? kOtherClassicId : kOtherFdId;
            f.len = kind == OtherClassic ? 8 : ZU_FRAME_DATA_SIZE;
            std::fill(f.data, f.data + f.len, kOtherFill);
            f.data[0] = kForeignCode;
        }
        out.push_back(f);
    }
}

}  // namespace zusim
