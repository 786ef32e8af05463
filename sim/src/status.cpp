// SPDX-License-Identifier: Apache-2.0
// What the device reports of itself: the status byte, the status layout shared by motion replies,
// motor information and periodic status frames, and the force report.
#include "device.hpp"

#include <algorithm>

namespace zusim {

uint16_t word(int64_t v) {
    v = std::clamp<int64_t>(v, INT16_MIN, INT16_MAX);
    return static_cast<uint16_t>(static_cast<int16_t>(v));
}

ServoFrame Device::reply(std::initializer_list<uint8_t> data) const {
    ServoFrame f{};
    f.id = ZU_REPLY_ID_OFFSET + id;
    for (uint8_t b : data) f.data[f.len++] = b;
    return f;
}

// The motion state in the high nibble (a pending fault, then the brake, shown over the motion),
// the flags in the low one.
uint8_t Device::statusByte() const {
    Motion shown = motion;
    if (fault != NoFault) shown = Motion::Fault;
    else if (brake) shown = Motion::Braked;
    uint8_t flags = 0;
    if (enabled) flags |= Enabled;
    if (homed) flags |= Homed;
    if (reached) flags |= TargetReached;
    if (fault != NoFault) flags |= FaultPending;
    return static_cast<uint8_t>(static_cast<uint8_t>(shown) << 4 | flags);
}

int32_t Device::current() const {
    switch (motion) {
    case Motion::Moving:
    case Motion::Homing: return windingCurrent;
    case Motion::Holding: return forceLimit;
    default: return enabled ? (live.pureCurrent ? live.pureCurrent : 20) : 0;
    }
}

uint16_t Device::touchAdc() const {
    const uint32_t pressure = motion == Motion::Holding ? uint32_t{forceLimit} * 2 : 0;
    return static_cast<uint16_t>(std::min<uint32_t>(1000 + pressure, 4095));
}

ServoFrame Device::statusFrame(uint8_t code) const {
    ServoFrame f = reply({code, statusByte()});
    const int32_t mA = current();
    put16(f, 2, word(posMilli / 1000));
    put16(f, 4, word(speed));
    put16(f, 6, word(mA));
    put16(f, 8, word(targetMilli / 1000));
    put16(f, 10, forceLimit);
    f.data[12] = fault;
    f.data[13] = live.motionCurve;
    put16(f, 14, static_cast<uint32_t>(250 + mA / 20));  // winding temperature, 0.1 degC
    put16(f, 16, 240);                                  // supply voltage, 0.1 V
    put16(f, 18, cfg.encoderLimit);
    put16(f, 20, live.encoderRated);
    put16(f, 22, now);
    f.len = 24;
    return f;
}

ServoFrame Device::forceFrame() const {
    const bool contact = motion == Motion::Holding;
    ServoFrame f = reply({ZU_CODE_FORCE_REPORT, static_cast<uint8_t>(contact ? 1 : 0)});
    const uint16_t readings[8] = {static_cast<uint16_t>(contact ? forceLimit : 0), touchAdc(),
                                  word(posMilli / 1000), word(speed), word(current()), word(targetMilli / 1000),
                                  live.sensorZero, static_cast<uint16_t>(now & 0xFFFFu)};
    for (size_t k = 0; k < 8; ++k) put16(f, 2 + 2 * k, readings[k]);
    f.len = 20;  // 18 bytes of report in the next CAN FD length, the last two zero
    return f;
}

}  // namespace zusim
