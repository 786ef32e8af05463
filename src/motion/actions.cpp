// SPDX-License-Identifier: Apache-2.0
// The gripper's short action commands: motion enable, homing, stop and brake release, fault
// clearing, and the internal action. Two codes are each sent by two exports with the identical
// frame; the twins differ only in how they judge the reply.
#include "bus/command.hpp"

using namespace zu;

namespace {

// {code, value}: the device defines the value; the library copies it.
ResultCode action(ServoBus* bus, uint8_t id, uint8_t code, uint8_t value, uint16_t timeout, Reply kind) {
    return command(bus, Request(id, code).u8(value), kind, timeout);
}

// The homing request; value 0 is what the fixed-value export sends.
ResultCode home(ServoBus* bus, uint8_t id, uint8_t value, uint16_t timeout) {
    return action(bus, id, ZU_CODE_HOME, value, timeout, replyOf<ZU_CODE_HOME>());
}

// 0xCC {value}: the device treats brake release and stop as one request.
ResultCode brakeStop(ServoBus* bus, uint8_t id, uint8_t value, uint16_t timeout,
                     Reply kind = replyOf<ZU_CODE_BRAKE_STOP>()) {
    return action(bus, id, ZU_CODE_BRAKE_STOP, value, timeout, kind);
}

// 0xBF with no payload: the same frame runs the internal action and persists the settings.
template <class Decode = NoOutput>
ResultCode internalAction(ServoBus* bus, uint8_t id, uint16_t timeout, Reply kind = replyOf<ZU_CODE_INTERNAL_ACTION>(),
                          const Decode& decode = {}) {
    return command(bus, Request(id, ZU_CODE_INTERNAL_ACTION), kind, timeout, decode);
}

}  // namespace

ZU_EXPORT ResultCode ZU_CALL ZuGripper_SetMotionEnable(ServoBus* bus, uint8_t id, uint8_t value, uint16_t timeout) {
    return action(bus, id, ZU_CODE_MOTION_ENABLE, value, timeout, replyOf<ZU_CODE_MOTION_ENABLE>());
}
ZU_EXPORT ResultCode ZU_CALL ZuGripper_HomeControl(ServoBus* bus, uint8_t id, uint8_t value, uint16_t timeout) {
    return home(bus, id, value, timeout);
}
ZU_EXPORT ResultCode ZU_CALL ZuGripper_Home_Control(ServoBus* bus, uint8_t id, uint8_t /*unused*/, uint16_t timeout) {
    return home(bus, id, 0, timeout);
}
ZU_EXPORT ResultCode ZU_CALL ZuGripper_EmergencyBrakeRelease(ServoBus* bus, uint8_t id, uint8_t value, uint16_t timeout) {
    return brakeStop(bus, id, value, timeout);
}
// Looks at the reply's flag byte only, even when the reply is shorter than two bytes.
ZU_EXPORT ResultCode ZU_CALL ZuGripper_Stop(ServoBus* bus, uint8_t id, uint8_t value, uint16_t timeout) {
    return brakeStop(bus, id, value, timeout, Reply::flagOnly());
}
ZU_EXPORT ResultCode ZU_CALL ZuGripper_ClearFault(ServoBus* bus, uint8_t id, uint16_t timeout) {
    return command(bus, Request(id, ZU_CODE_CLEAR_FAULT), replyOf<ZU_CODE_CLEAR_FAULT>(), timeout);
}
ZU_EXPORT ResultCode ZU_CALL ZuGripper_ExecuteInternalAction(ServoBus* bus, uint8_t id, uint8_t /*unused*/, uint16_t timeout) {
    return internalAction(bus, id, timeout);
}
// Any reply is taken: the word at data[1..2] (flag byte low, data[2] high) is handed back as is.
ZU_EXPORT ResultCode ZU_CALL ZuGripper_PersistAndApplyGripperSettings(ServoBus* bus, uint8_t id, uint16_t* out,
                                                                      uint16_t timeout) {
    return internalAction(bus, id, timeout, Reply::untested(), word(out, 1));
}

ZU_EXPORT ResultCode ZU_CALL AsynParse_ZuGripper_SetMotionEnable(const ServoFrame* frame, uint16_t* idOut) {
    return parse(frame, idOut, parseOf<ZU_CODE_MOTION_ENABLE>());
}
ZU_EXPORT ResultCode ZU_CALL AsynParse_ZuGripper_HomeControl(const ServoFrame* frame, uint16_t* idOut) {
    return parse(frame, idOut, parseOf<ZU_CODE_HOME>());
}
ZU_EXPORT ResultCode ZU_CALL AsynParse_ZuGripper_EmergencyBrakeRelease(const ServoFrame* frame, uint16_t* idOut) {
    return parse(frame, idOut, parseOf<ZU_CODE_BRAKE_STOP>());
}
ZU_EXPORT ResultCode ZU_CALL AsynParse_ZuGripper_ClearFault(const ServoFrame* frame, uint16_t* idOut) {
    return parse(frame, idOut, parseOf<ZU_CODE_CLEAR_FAULT>());
}
ZU_EXPORT ResultCode ZU_CALL AsynParse_ZuGripper_ExecuteInternalAction(const ServoFrame* frame, uint16_t* idOut) {
    return parse(frame, idOut, parseOf<ZU_CODE_INTERNAL_ACTION>());
}
