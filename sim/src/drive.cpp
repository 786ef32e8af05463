// SPDX-License-Identifier: Apache-2.0
// Drive tuning, limits and readings: the three loops' gains, the protection word and pure current,
// the encoder and current readings, the communication mode. The drive model the gains act on is
// drive_model.cpp.
#include "device.hpp"

#include <cstring>

namespace zusim {

namespace {

// {code, 1, kp, ki, kd}
void sendGains(const PidGains& g, Reply& out) {
    out.send({1, lo(g.kp), b1(g.kp), lo(g.ki), b1(g.ki), lo(g.kd), b1(g.kd)});
}
// {code, kp, ki, kd}: the drive runs on them from the next tick, a move under way included.
void storeGains(PidGains& g, const ServoFrame& rq, Reply& out) {
    g = PidGains{le16(rq, 1), le16(rq, 3), le16(rq, 5)};
    out.flag(true);
}

void getPositionPid(Device& d, const ServoFrame&, Reply& out) { sendGains(d.live.positionPid, out); }
void getSpeedPid(Device& d, const ServoFrame&, Reply& out) { sendGains(d.live.speedPid, out); }
void getCurrentPid(Device& d, const ServoFrame&, Reply& out) { sendGains(d.live.currentPid, out); }
void setPositionPid(Device& d, const ServoFrame& rq, Reply& out) { storeGains(d.live.positionPid, rq, out); }
void setSpeedPid(Device& d, const ServoFrame& rq, Reply& out) { storeGains(d.live.speedPid, rq, out); }
void setCurrentPid(Device& d, const ServoFrame& rq, Reply& out) { storeGains(d.live.currentPid, rq, out); }

void getProtection(Device& d, const ServoFrame&, Reply& out) { out.value(d.live.protection); }
// Without a payload the request re-applies the stored word.
void setProtection(Device& d, const ServoFrame& rq, Reply& out) {
    if (rq.len >= 3) d.live.protection = le16(rq, 1);
    out.flag(true);
}
void pureCurrent(Device& d, const ServoFrame& rq, Reply& out) {
    d.live.pureCurrent = le16(rq, 1);
    out.flag(true);
}

void iqCurrent(Device& d, const ServoFrame&, Reply& out) { out.value(word(d.current())); }
void encoderNow(Device& d, const ServoFrame&, Reply& out) { out.value(word(d.posMilli / 1000)); }
void encoderLimit(Device& d, const ServoFrame&, Reply& out) { out.value(d.cfg.encoderLimit); }
void encoderRated(Device& d, const ServoFrame&, Reply& out) { out.value(d.live.encoderRated); }
void setEncoderRated(Device& d, const ServoFrame& rq, Reply& out) {
    const uint16_t v = le16(rq, 1);
    if (v != 0) d.live.encoderRated = v;
    out.flag(v != 0);
}

void setCommMode(Device& d, const ServoFrame& rq, Reply& out) {
    std::memcpy(d.live.commMode.bytes, &rq.data[1], 4);
    out.flag(true);
}
void getCommMode(Device& d, const ServoFrame&, Reply& out) {
    const uint8_t* m = d.live.commMode.bytes;
    out.send({1, m[0], m[1], m[2], m[3]});
}

constexpr HandlerRow kHandlers[] = {
    {ZU_CODE_GET_POSITION_PID, getPositionPid},
    {ZU_CODE_GET_SPEED_PID, getSpeedPid},
    {ZU_CODE_GET_CURRENT_PID, getCurrentPid},
    {ZU_CODE_SET_POSITION_PID, setPositionPid},
    {ZU_CODE_SET_SPEED_PID, setSpeedPid},
    {ZU_CODE_SET_CURRENT_PID, setCurrentPid},
    {ZU_CODE_GET_PROTECTION, getProtection},
    {ZU_CODE_SET_PROTECTION, setProtection},
    {ZU_CODE_IQ_CURRENT, iqCurrent},
    {ZU_CODE_ENCODER_NOW, encoderNow},
    {ZU_CODE_ENCODER_LIMIT, encoderLimit},
    {ZU_CODE_ENCODER_RATED, encoderRated},
    {ZU_CODE_SET_ENCODER_RATED, setEncoderRated},
    {ZU_CODE_PURE_CURRENT, pureCurrent},
    {ZU_CODE_SET_COMM_MODE, setCommMode},
    {ZU_CODE_GET_COMM_MODE, getCommMode},
};

}  // namespace

std::span<const HandlerRow> driveHandlers() { return kHandlers; }

}  // namespace zusim
