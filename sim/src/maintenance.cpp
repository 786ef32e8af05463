// SPDX-License-Identifier: Apache-2.0
// Device maintenance and parameters: motor information, firmware version, serial-number code,
// identifier change, recovery of factory settings, reset, bus rates and update rate.
#include "device.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace zusim {

namespace {

// The recovery groups of 0xEA: which live settings each one gives back their factory values.
struct RecoverGroup {
    uint32_t bit;
    void (*restore)(Device& d, const Settings& factory);
};
constexpr RecoverGroup kRecoverGroups[] = {
    {0x01, [](Device& d, const Settings& f) {  // loop gains
         d.live.positionPid = f.positionPid;
         d.live.speedPid = f.speedPid;
         d.live.currentPid = f.currentPid;
     }},
    {0x02, [](Device& d, const Settings& f) {  // protection word and pure current
         d.live.protection = f.protection;
         d.live.pureCurrent = f.pureCurrent;
     }},
    {0x04, [](Device& d, const Settings& f) {  // control pair and word, motion curve, rated encoder value
         std::memcpy(d.live.controlPair, f.controlPair, 2);
         d.live.controlWord = f.controlWord;
         d.live.motionCurve = f.motionCurve;
         d.live.encoderRated = f.encoderRated;
     }},
    {0x08, [](Device& d, const Settings& f) {  // calibration points and polynomial
         d.live.points = f.points;
         d.live.poly = f.poly;
         d.live.sensorZero = f.sensorZero;
     }},
    {0x10, [](Device& d, const Settings& f) {  // communication mode, bus rates, update rate
         d.live.commMode = f.commMode;
         d.live.canNominalRate = f.canNominalRate;
         d.live.canDataRate = f.canDataRate;
         d.live.rs485Rate = f.rs485Rate;
         d.live.updateRate = f.updateRate;
         d.nextStatus = d.now;
     }},
};
constexpr uint32_t kKnownGroups = [] {
    uint32_t all = 0;
    for (const RecoverGroup& g : kRecoverGroups) all |= g.bit;
    return all;
}();

using zu::protocol::kIdBusy;
using zu::protocol::kIdReserved;
using zu::protocol::kIdWrongKey;

constexpr uint8_t kSerialPieces = 6;  // of 6 bytes each: the 36-byte serial-number code
constexpr uint8_t kSerialPiece = 6;

void motorInfo(Device& d, const ServoFrame&, Reply& out) { out.send(d.statusFrame(out.code())); }

// The host places segment k at k times the segment's size, so every segment has the same size;
// the last one is padded with zeros, which also end the text when there is room, and carries bit 7.
void version(Device& d, const ServoFrame&, Reply& out) {
    std::vector<uint8_t> text(d.cfg.version.begin(), d.cfg.version.end());
    // In one frame the text is cut at the 62 bytes a segment can carry.
    const size_t total = std::min<size_t>(text.size() + 1, d.cfg.multiFrame ? ZU_FRAME_DATA_SIZE : 62);
    const size_t size = d.cfg.multiFrame ? d.cfg.versionSegmentSize : total;
    const size_t count = (total + size - 1) / size;
    text.resize(count * size, 0);
    for (size_t k = 0; k < count; ++k) {
        ServoFrame& f = out.send({static_cast<uint8_t>(k | (k + 1 == count ? 0x80u : 0u))});
        std::memcpy(&f.data[2], &text[k * size], size);
        f.len = static_cast<uint8_t>(2 + size);
    }
}

// {k, 6 bytes}: piece k of the serial-number code.
void setSerial(Device& d, const ServoFrame& rq, Reply& out) {
    const uint8_t k = rq.data[1];
    if (k >= kSerialPieces) return out.flag(false);
    std::memcpy(&d.serial[size_t{k} * kSerialPiece], &rq.data[2], kSerialPiece);
    out.flag(true);
}

// {code, 1, 6 bytes}; a piece the device does not have is {code, 0} and no bytes.
void getSerial(Device& d, const ServoFrame& rq, Reply& out) {
    const uint8_t k = rq.data[1];
    ServoFrame& f = out.send({0});
    f.len = 2 + kSerialPiece;
    if (k >= kSerialPieces) return;
    f.data[1] = 1;
    std::memcpy(&f.data[2], &d.serial[size_t{k} * kSerialPiece], kSerialPiece);
}

// {code, 0, reason}
void refuseId(uint32_t reason, Reply& out) {
    ServoFrame& f = out.send({0});
    put32(f, 2, reason);
    f.len = 6;
}

// {new id, key}: the device takes its new identifier at once and answers from it.
void setId(Device& d, const ServoFrame& rq, Reply& out) {
    const uint8_t newId = rq.data[1];
    if (newId == 0) return refuseId(kIdReserved, out);
    if (le32(rq, 2) != d.cfg.idChangeKey) return refuseId(kIdWrongKey, out);
    d.logEvent(LogIdChanged, newId, d.id);
    d.id = newId;
    out.flag(true);
}
// Refused without acting: identifier 0 is reserved, anything else finds the device busy.
bool refuseSetId(const Device&, const ServoFrame& rq, Reply& out) {
    refuseId(rq.len >= 6 && rq.data[1] == 0 ? kIdReserved : kIdBusy, out);
    return true;
}

// {groups}: factory values of the chosen groups in the live settings; 0 or an unknown group is
// refused.
void recover(Device& d, const ServoFrame& rq, Reply& out) {
    const uint32_t groups = le32(rq, 1);
    if (groups == 0 || (groups & ~kKnownGroups) != 0) return out.refuse();
    for (const RecoverGroup& g : kRecoverGroups)
        if (groups & g.bit) g.restore(d, d.factory);
    d.logEvent(LogRecovered, static_cast<uint8_t>(groups), 0);
    out.flag(true);
}
// {code, 0, the groups the device knows}
bool refuseRecover(const Device&, const ServoFrame&, Reply& out) {
    ServoFrame& f = out.send({0});
    put32(f, 2, kKnownGroups);
    f.len = 6;
    return true;
}

// The reply leaves before the restart; the settings come back from the saved copy.
void reset(Device& d, const ServoFrame&, Reply& out) {
    out.flag(true);
    d.live = d.saved;
    ++d.resets;
    d.logEvent(LogReset, 0, 0);
    d.powerOn();
}

template <size_t N>
bool oneOf(const uint32_t (&values)[N], uint32_t v) {
    return std::find(std::begin(values), std::end(values), v) != std::end(values);
}

// {nominal, data} in bit/s; the data rate is never below the nominal one.
void canFdRate(Device& d, const ServoFrame& rq, Reply& out) {
    static constexpr uint32_t kNominal[] = {125000, 250000, 500000, 1000000};
    static constexpr uint32_t kData[] = {1000000, 2000000, 4000000, 5000000, 8000000};
    const uint32_t nominal = le32(rq, 1);
    const uint32_t data = le32(rq, 5);
    const bool valid = oneOf(kNominal, nominal) && oneOf(kData, data) && data >= nominal;
    if (valid) {
        d.live.canNominalRate = nominal;
        d.live.canDataRate = data;
    }
    out.flag(valid);
}

void rs485Rate(Device& d, const ServoFrame& rq, Reply& out) {
    static constexpr uint32_t kRates[] = {9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600, 1000000,
                                          2000000, 3000000};
    const uint32_t rate = le32(rq, 1);
    const bool valid = oneOf(kRates, rate);
    if (valid) d.live.rs485Rate = rate;
    out.flag(valid);
}

// {rate}: periodic status frames per second, at most one a tick; {code, flag, rate in force}.
void updateRate(Device& d, const ServoFrame& rq, Reply& out) {
    const uint16_t rate = le16(rq, 1);
    const bool valid = rate <= d.cfg.ticksPerSecond;
    if (valid) {
        d.live.updateRate = rate;
        d.nextStatus = d.now;
    }
    out.send({static_cast<uint8_t>(valid ? 1 : 0), lo(d.live.updateRate), b1(d.live.updateRate)});
}

constexpr HandlerRow kHandlers[] = {
    {ZU_CODE_MOTOR_INFO, motorInfo},
    {ZU_CODE_VERSION, version},
    {ZU_CODE_SET_SN, setSerial},
    {ZU_CODE_GET_SN, getSerial},
    {ZU_CODE_SET_ID, setId, refuseSetId},
    {ZU_CODE_RECOVER, recover, refuseRecover},
    {ZU_CODE_RESET, reset},
    {ZU_CODE_CANFD_RATE, canFdRate},
    {ZU_CODE_RS485_RATE, rs485Rate},
    {ZU_CODE_UPDATE_RATE, updateRate},
};

}  // namespace

std::span<const HandlerRow> maintenanceHandlers() { return kHandlers; }

}  // namespace zusim
