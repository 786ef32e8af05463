// SPDX-License-Identifier: Apache-2.0
// Firmware upgrade: the start with its negotiation and erase progress, the data chunks, the
// finish against the image's CRC-32.
#include "device.hpp"

#include <algorithm>
#include <cstring>

namespace zusim {

namespace {

using zu::protocol::kNoPosition;

// {code, state, transfer word, chunk limit}
ServoFrame& sendUpgradeState(uint8_t state, uint16_t transferWord, uint8_t chunk, Reply& out) {
    ServoFrame& f = out.send({state});
    put16(f, 2, transferWord);
    f.data[4] = chunk;
    f.len = 5;
    return f;
}

// {size, transfer word, chunk limit}. A proposal the device cannot take is answered with state 0
// and the device's own values; an image the flash cannot hold with state 0 every time, since any
// other state would promise status frames.
void upgradeStart(Device& d, const ServoFrame& rq, Reply& out) {
    const uint32_t size = le24(rq, 1);
    const uint16_t transferWord = le16(rq, 4);
    const uint8_t chunk = rq.data[6];
    if (size == 0 || size > d.cfg.imageCapacity) {
        d.upgradeState = kNoUpgrade;
        sendUpgradeState(UpgradeRenegotiate, d.cfg.transferWord, d.cfg.chunkLimit, out);
        return;
    }
    if (transferWord != d.cfg.transferWord || chunk == 0 || chunk > d.cfg.chunkLimit) {
        sendUpgradeState(UpgradeRenegotiate, d.cfg.transferWord, d.cfg.chunkLimit, out);
        return;
    }
    d.upgradeSize = size;
    d.agreedChunk = chunk;
    d.image.assign(size, 0xFF);
    d.written.assign(size, false);
    d.upgradeState = d.cfg.multiFrame ? UpgradeErasing : UpgradeReady;
    d.upgradeNext = d.now + d.cfg.eraseTicks;
    sendUpgradeState(d.upgradeState, d.cfg.transferWord, chunk, out);
}
// Any state but 0 and 5 promises further status frames, so a start the device will not take is
// answered with 0 each time: the host gives up after its bound on restarts.
bool refuseUpgradeStart(const Device& d, const ServoFrame&, Reply& out) {
    sendUpgradeState(UpgradeRenegotiate, d.cfg.transferWord, d.cfg.chunkLimit, out);
    return true;
}

// {position, bytes}: the bytes are len - 4; the reply echoes the position, or carries 0xFFFFFF
// when nothing was stored.
void upgradeData(Device& d, const ServoFrame& rq, Reply& out) {
    const uint32_t position = le24(rq, 1);
    const uint32_t count = rq.len - 4u;
    ServoFrame& f = out.send({rq.data[1], rq.data[2], rq.data[3]});
    if (d.upgradeState != UpgradeReady || count > d.agreedChunk || position + count > d.upgradeSize) {
        f.data[1] = f.data[2] = f.data[3] = lo(kNoPosition);
        return;
    }
    std::memcpy(&d.image[position], &rq.data[4], count);
    std::fill(d.written.begin() + position, d.written.begin() + position + count, true);
}
bool refuseUpgradeData(const Device&, const ServoFrame&, Reply& out) {
    out.send({lo(kNoPosition), b1(kNoPosition), b2(kNoPosition)});
    return true;
}

// {CRC-32 of the image}: {code, finish status, CRC-32 the device computed}.
void upgradeFinish(Device& d, const ServoFrame& rq, Reply& out) {
    ServoFrame& f = out.send({FinishOk});
    f.len = 6;
    if (d.upgradeState != UpgradeReady) {
        f.data[1] = FinishNoUpgrade;
        return;
    }
    const uint32_t crc = crc32(d.image.data(), d.image.size());
    put32(f, 2, crc);
    if (std::find(d.written.begin(), d.written.end(), false) != d.written.end()) {
        f.data[1] = FinishIncomplete;
    } else if (crc != le32(rq, 1)) {
        f.data[1] = FinishCrcMismatch;
    } else {
        d.installed = d.image;
        d.upgradeState = kNoUpgrade;
        d.logEvent(LogUpgraded, 0, static_cast<uint16_t>(crc));
    }
}
bool refuseUpgradeFinish(const Device&, const ServoFrame&, Reply& out) {
    out.send({FinishRefused}).len = 6;
    return true;
}

constexpr HandlerRow kHandlers[] = {
    {ZU_CODE_UPGRADE_START, upgradeStart, refuseUpgradeStart},
    {ZU_CODE_UPGRADE_DATA, upgradeData, refuseUpgradeData},
    {ZU_CODE_UPGRADE_FINISH, upgradeFinish, refuseUpgradeFinish},
};

}  // namespace

std::span<const HandlerRow> upgradeHandlers() { return kHandlers; }

// Erased, then ready for data: the status frames that follow an accepted start.
void Device::upgradeProgress(std::vector<ServoFrame>& out) {
    if ((upgradeState != UpgradeErasing && upgradeState != UpgradeErased) || static_cast<int32_t>(now - upgradeNext) < 0)
        return;
    upgradeState = upgradeState == UpgradeErasing ? UpgradeErased : UpgradeReady;
    upgradeNext = now + cfg.prepareTicks;
    ServoFrame f = reply({ZU_CODE_UPGRADE_START, upgradeState});
    put16(f, 2, cfg.transferWord);
    f.data[4] = agreedChunk;
    f.len = 5;
    out.push_back(f);
}

}  // namespace zusim
