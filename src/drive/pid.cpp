// SPDX-License-Identifier: Apache-2.0
// Gains of the drive's three motor PID loops. Each loop has a get code and a set code; all four
// exports of a loop follow one pattern, so every export below is that pattern with its loop's code.
// A get reply carries kp, ki, kd as three little-endian words after the flag; a set request carries
// them in the same order right after the code.
#include "bus/command.hpp"

using namespace zu;

namespace {

constexpr uint8_t GainsAt = 2;

// The three gains are written together, and only from an accepted reply.
auto gainsInto(PidGains* gains) {
    return into(gains, [](PidGains& g, const ServoFrame& f) {
        g = PidGains{le16(f, GainsAt), le16(f, GainsAt + 2), le16(f, GainsAt + 4)};
    });
}

// The synchronous get tests the full length before the flag.
template <uint8_t getCode>
ResultCode getGains(ServoBus* bus, uint8_t id, PidGains* gains, uint16_t timeout) {
    return command(bus, Request(id, getCode), replyOf<getCode>(), timeout, gainsInto(gains));
}

template <uint8_t setCode>
ResultCode setGains(ServoBus* bus, uint8_t id, const PidGains* gains, uint16_t timeout) {
    if (gains == nullptr) return NullArgument;
    return command(bus, Request(id, setCode).u16(gains->kp).u16(gains->ki).u16(gains->kd), replyOf<setCode>(), timeout);
}

// The parser tests the flag before the full length: a short failure reply is 251 here.
template <uint8_t getCode>
ResultCode parseGains(const ServoFrame* frame, uint16_t* idOut, PidGains* gains) {
    return parse(frame, idOut, parseOf<getCode>(), gainsInto(gains));
}

template <uint8_t setCode>
ResultCode parseSetAck(const ServoFrame* frame, uint16_t* idOut) {
    return parse(frame, idOut, parseOf<setCode>());
}

}  // namespace

ZU_EXPORT ResultCode ZU_CALL ZuGripper_GetMotorPositionPid(ServoBus* bus, uint8_t id, PidGains* gains, uint16_t timeout) {
    return getGains<ZU_CODE_GET_POSITION_PID>(bus, id, gains, timeout);
}
ZU_EXPORT ResultCode ZU_CALL ZuGripper_GetMotorSpeedPid(ServoBus* bus, uint8_t id, PidGains* gains, uint16_t timeout) {
    return getGains<ZU_CODE_GET_SPEED_PID>(bus, id, gains, timeout);
}
ZU_EXPORT ResultCode ZU_CALL ZuGripper_GetMotorCurrentPid(ServoBus* bus, uint8_t id, PidGains* gains, uint16_t timeout) {
    return getGains<ZU_CODE_GET_CURRENT_PID>(bus, id, gains, timeout);
}

ZU_EXPORT ResultCode ZU_CALL ZuGripper_SetMotorPositionPid(ServoBus* bus, uint8_t id, const PidGains* gains,
                                                           uint16_t timeout) {
    return setGains<ZU_CODE_SET_POSITION_PID>(bus, id, gains, timeout);
}
ZU_EXPORT ResultCode ZU_CALL ZuGripper_SetMotorSpeedPid(ServoBus* bus, uint8_t id, const PidGains* gains, uint16_t timeout) {
    return setGains<ZU_CODE_SET_SPEED_PID>(bus, id, gains, timeout);
}
ZU_EXPORT ResultCode ZU_CALL ZuGripper_SetMotorCurrentPid(ServoBus* bus, uint8_t id, const PidGains* gains,
                                                          uint16_t timeout) {
    return setGains<ZU_CODE_SET_CURRENT_PID>(bus, id, gains, timeout);
}

ZU_EXPORT ResultCode ZU_CALL AsynParse_ZuGripper_GetMotorPositionPid(const ServoFrame* frame, uint16_t* idOut,
                                                                     PidGains* gains) {
    return parseGains<ZU_CODE_GET_POSITION_PID>(frame, idOut, gains);
}
ZU_EXPORT ResultCode ZU_CALL AsynParse_ZuGripper_GetMotorSpeedPid(const ServoFrame* frame, uint16_t* idOut, PidGains* gains) {
    return parseGains<ZU_CODE_GET_SPEED_PID>(frame, idOut, gains);
}
ZU_EXPORT ResultCode ZU_CALL AsynParse_ZuGripper_GetMotorCurrentPid(const ServoFrame* frame, uint16_t* idOut,
                                                                    PidGains* gains) {
    return parseGains<ZU_CODE_GET_CURRENT_PID>(frame, idOut, gains);
}

ZU_EXPORT ResultCode ZU_CALL AsynParse_ZuGripper_SetMotorPositionPid(const ServoFrame* frame, uint16_t* idOut) {
    return parseSetAck<ZU_CODE_SET_POSITION_PID>(frame, idOut);
}
ZU_EXPORT ResultCode ZU_CALL AsynParse_ZuGripper_SetMotorSpeedPid(const ServoFrame* frame, uint16_t* idOut) {
    return parseSetAck<ZU_CODE_SET_SPEED_PID>(frame, idOut);
}
ZU_EXPORT ResultCode ZU_CALL AsynParse_ZuGripper_SetMotorCurrentPid(const ServoFrame* frame, uint16_t* idOut) {
    return parseSetAck<ZU_CODE_SET_CURRENT_PID>(frame, idOut);
}
