// SPDX-License-Identifier: Apache-2.0
// The device log: 8-byte entries (clock, event, argument, value) written as things happen, and
// its upload in 4-byte reads.
#include "device.hpp"

#include <algorithm>

namespace zusim {

namespace {
constexpr uint8_t kLogChunk = 4;  // bytes one log read carries
constexpr uint8_t kLogEntrySize = 8;
}  // namespace

// The history a device brings along: earlier power-ons, moves and an occasional fault.
void Device::bootHistory() {
    uint64_t s = cfg.logSeed;
    static constexpr uint8_t kHistory[] = {LogPowerOn, LogEnable, LogMoveStart, LogMoveDone, LogContact, LogFault,
                                           LogFaultCleared, LogDisable};
    uint32_t t = 0;
    for (uint32_t i = 0; i < cfg.bootLogEntries && log.size() + kLogEntrySize <= cfg.logCapacity; ++i) {
        const uint64_t r = splitmix(s);
        t += 1 + static_cast<uint32_t>(r % 5000);
        const uint8_t event = kHistory[(r >> 16) % sizeof kHistory];
        const uint8_t entry[kLogEntrySize] = {lo(t), b1(t), b2(t), b3(t), event, static_cast<uint8_t>(r >> 24),
                                             static_cast<uint8_t>(r >> 32), static_cast<uint8_t>(r >> 40)};
        log.insert(log.end(), entry, entry + kLogEntrySize);
    }
}

// New entries only while the log is enabled and has room.
void Device::logEvent(uint8_t event, uint8_t arg, uint16_t value) {
    if (!logEnable || log.size() + kLogEntrySize > cfg.logCapacity) return;
    const uint8_t entry[kLogEntrySize] = {lo(now), b1(now), b2(now), b3(now), event, arg, lo(value), b1(value)};
    log.insert(log.end(), entry, entry + kLogEntrySize);
}

namespace {

// {start position, chunk limit} (position 0 without one): {code, 1, bytes to the end, 4}.
void logStart(Device& d, const ServoFrame& rq, Reply& out) {
    const uint32_t start = rq.len >= 6 ? le32(rq, 1) : 0;
    if (start > d.log.size()) return out.refuse();
    d.uploadOpen = true;
    d.uploadStart = start;
    ServoFrame& f = out.send({1});
    put32(f, 2, static_cast<uint32_t>(d.log.size()) - start);
    f.data[6] = kLogChunk;
    f.len = 7;
}
bool refuseLogStart(const Device&, const ServoFrame&, Reply& out) {
    out.send({zu::protocol::kLogUploadRefused});
    return true;
}

// {position}: {code, position echo, 4 bytes}; past the end the flash reads erased.
void logRead(Device& d, const ServoFrame& rq, Reply& out) {
    if (!d.uploadOpen) return out.refuse();
    const uint32_t position = le24(rq, 1);
    ServoFrame& f = out.send({rq.data[1], rq.data[2], rq.data[3]});
    for (uint32_t i = 0; i < kLogChunk; ++i) {
        const uint32_t at = position + i;
        f.data[4 + i] = at < d.log.size() ? d.log[at] : 0xFF;
    }
    f.len = 8;
}

// {code, CRC-32 of the bytes from the start position to the end}
void logStop(Device& d, const ServoFrame&, Reply& out) {
    if (!d.uploadOpen) return out.refuse();
    d.uploadOpen = false;
    const uint32_t start = std::min<uint32_t>(d.uploadStart, static_cast<uint32_t>(d.log.size()));
    ServoFrame& f = out.send({});
    put32(f, 1, crc32(d.log.data() + start, d.log.size() - start));
    f.len = 5;
}

// Without an open upload a read or a close is answered with the bare code.
bool bareCode(const Device&, const ServoFrame&, Reply& out) {
    out.send({});
    return true;
}

void logClear(Device& d, const ServoFrame&, Reply& out) {
    d.log.clear();
    d.uploadOpen = false;
    out.flag(true);
}

// {enable, level}: zero is success here.
void logSettings(Device& d, const ServoFrame& rq, Reply& out) {
    const bool valid = rq.data[1] <= 1 && rq.data[2] <= 3;
    if (valid) {
        d.logEnable = rq.data[1];
        d.logLevel = rq.data[2];
    }
    out.send({static_cast<uint8_t>(valid ? 0 : 1)});
}

constexpr HandlerRow kHandlers[] = {
    {ZU_CODE_LOG_START, logStart, refuseLogStart},
    {ZU_CODE_LOG_READ, logRead, bareCode},
    {ZU_CODE_LOG_STOP, logStop, bareCode},
    {ZU_CODE_LOG_CLEAR, logClear},
    {ZU_CODE_LOG_SETTINGS, logSettings},
};

}  // namespace

std::span<const HandlerRow> logHandlers() { return kHandlers; }

}  // namespace zusim
