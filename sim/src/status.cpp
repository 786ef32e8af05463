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

namespace {

namespace p = zu::protocol;

constexpr size_t kExtraAt = 8;  // the extra bytes are data[8..23]
void putExtra(ServoFrame& f, const p::StatusExtra& field, uint32_t v) {
    zu::wire::writeLe(f.data + kExtraAt + field.at, v, field.size);
}
// The extra field of that name, found while compiling.
consteval const p::StatusExtra& extra(const char* name) { return p::statusExtra(name); }

}  // namespace

ServoFrame Device::statusFrame(uint8_t code) const {
    ServoFrame f = reply({code, statusByte()});
    const int32_t mA = current();
    put16(f, 2, word(posMilli / 1000));
    put16(f, 4, word(speed));
    put16(f, 6, word(mA));
    putExtra(f, extra("target"), word(targetMilli / 1000));
    putExtra(f, extra("force_limit"), forceLimit);
    putExtra(f, extra("fault"), fault);
    putExtra(f, extra("curve"), live.motionCurve);
    putExtra(f, extra("temperature_c"), static_cast<uint32_t>(250 + mA / 20));  // 0.1 degC
    putExtra(f, extra("voltage_v"), 240);                                      // 0.1 V
    putExtra(f, extra("encoder_limit"), cfg.encoderLimit);
    putExtra(f, extra("encoder_rated"), live.encoderRated);
    putExtra(f, extra("clock"), now);
    f.len = p::row(code).replyLen;
    return f;
}

ServoFrame Device::forceFrame() const {
    const bool contact = motion == Motion::Holding;
    ServoFrame f = reply({ZU_CODE_FORCE_REPORT, static_cast<uint8_t>(contact ? 1 : 0)});
    const uint16_t readings[8] = {static_cast<uint16_t>(contact ? forceLimit : 0), touchAdc(),
                                  word(posMilli / 1000), word(speed), word(current()), word(targetMilli / 1000),
                                  live.sensorZero, static_cast<uint16_t>(now & 0xFFFFu)};
    for (size_t k = 0; k < 8; ++k) put16(f, 2 + 2 * k, readings[k]);
    f.len = canFdLength(p::row(ZU_CODE_FORCE_REPORT).replyLen);  // 18 bytes of report, padded with zeros
    return f;
}

}  // namespace zusim
