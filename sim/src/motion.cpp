// SPDX-License-Identifier: Apache-2.0
// Gripper motion and control: enable, homing, stop and brake, the motion command, motion curves and
// lists, control parameters, force reports, fault clearing and the internal action; and the motion
// itself as device time passes.
#include "device.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zusim {

// ---- Motion ------------------------------------------------------------------------------------------

bool Device::motionBlocked() const { return !enabled || fault != NoFault || brake; }

void Device::halt() {
    drive.rest(drive.position());
    posMilli = std::llround(drive.position() * 1000);
    targetMilli = posMilli;
    speed = 0;
    windingCurrent = 0;
}

void Device::raiseFault(uint8_t code) {
    fault = code ? code : uint8_t{FaultInjected};
    if (motion == Motion::Moving || motion == Motion::Homing) {
        halt();
        reached = false;
    }
    if (motion != Motion::Holding) motion = Motion::Idle;
    speed = 0;
    logEvent(LogFault, fault, word(posMilli / 1000));
}

void Device::startMove(int32_t target, uint16_t speedLimit, uint16_t force) {
    targetMilli = int64_t{target} * 1000;
    moveSpeed = std::min(speedLimit ? speedLimit : cfg.defaultSpeed, cfg.maxSpeed);
    forceLimit = force ? force : cfg.defaultForce;
    if (targetMilli == posMilli) {
        motion = Motion::Idle;
        halt();
        reached = true;
    } else {
        if (motion == Motion::Holding) drive.rest(drive.position());  // leaves the object from rest
        motion = Motion::Moving;
        drive.moveTo(target, moveSpeed, forceLimit);
        reached = false;
    }
    logEvent(LogMoveStart, 0, static_cast<uint16_t>(target));
}

void Device::step() {
    if (motion != Motion::Moving && motion != Motion::Homing) return;
    drive.setGains({live.positionPid, live.speedPid, live.currentPid});
    const double object = cfg.objectPosition;
    for (uint32_t c = 0; c < cyclesPerTick && drive.moving(); ++c) {
        const double before = drive.position();
        drive.cycle();
        // Closing fingers stop on the object and press it with the force limit.
        if (cfg.objectPosition >= 0 && before <= object && drive.position() >= object && drive.position() > before) {
            drive.rest(object);
            halt();
            reached = false;
            motion = Motion::Holding;
            logEvent(LogContact, 0, word(posMilli / 1000));
            return;
        }
    }
    posMilli = std::llround(drive.position() * 1000);
    speed = static_cast<int32_t>(std::lround(drive.speed()));
    windingCurrent = static_cast<int32_t>(std::lround(drive.current()));
    if (!drive.moving()) {
        halt();
        reached = true;
        if (motion == Motion::Homing) {
            homed = true;
            logEvent(LogHomed, 0, word(posMilli / 1000));
        } else {
            logEvent(LogMoveDone, 0, word(posMilli / 1000));
        }
        motion = Motion::Idle;
    }
}

// ---- Handlers ----------------------------------------------------------------------------------------

namespace {

enum StopValue : uint8_t { StopMotion = 0, ReleaseBrake = 1, EmergencyStop = 2 };
constexpr uint8_t kControlWordSelector = 0x02;  // 0xCA/0xCB {0x02, ...}: the 16-bit control parameter
constexpr uint8_t kMotionCurves = 4;
constexpr uint8_t kMotionLists = 4;

void clearFault(Device& d, const ServoFrame&, Reply& out) {
    if (d.fault != NoFault) d.logEvent(LogFaultCleared, d.fault, 0);
    d.fault = NoFault;
    out.flag(true);
}

// The internal action is the one that persists the live settings; data[2] counts the saves.
void internalAction(Device& d, const ServoFrame&, Reply& out) {
    d.saved = d.live;
    ++d.saves;
    d.logEvent(LogSettingsSaved, 0, static_cast<uint16_t>(d.saves));
    out.send({1, lo(d.saves)});
}

void enable(Device& d, const ServoFrame& rq, Reply& out) {
    const uint8_t on = rq.data[1];
    if (on > 1) return out.flag(false);
    if (on == 0 && d.enabled) {
        if (d.motion == Motion::Moving || d.motion == Motion::Homing) d.reached = false;
        d.halt();
        d.motion = Motion::Idle;
    }
    if ((on != 0) != d.enabled) d.logEvent(on ? LogEnable : LogDisable, 0, 0);
    d.enabled = on != 0;
    out.flag(true);
}

// Towards open (0) or closed (1) at the homing speed; the homed flag is set on arrival.
void home(Device& d, const ServoFrame& rq, Reply& out) {
    const uint8_t direction = rq.data[1];
    if (direction > 1 || d.motionBlocked()) return out.flag(false);
    d.homed = false;
    if (d.motion == Motion::Holding) d.drive.rest(d.drive.position());
    d.motion = Motion::Homing;
    d.moveSpeed = std::min(d.cfg.homingSpeed, d.cfg.maxSpeed);
    d.targetMilli = direction == 0 ? 0 : int64_t{d.cfg.encoderLimit} * 1000;
    d.drive.moveTo(static_cast<double>(d.targetMilli) / 1000, d.moveSpeed, d.forceLimit);
    d.reached = false;
    out.flag(true);
}

// {0x02, word} sets the 16-bit parameter; any other request sets the byte pair.
void setControlParam(Device& d, const ServoFrame& rq, Reply& out) {
    if (rq.len >= 4 && rq.data[1] == kControlWordSelector) {
        d.live.controlWord = le16(rq, 2);
    } else {
        d.live.controlPair[0] = rq.data[1];
        d.live.controlPair[1] = rq.data[2];
    }
    out.flag(true);
}

void getControlParam(Device& d, const ServoFrame& rq, Reply& out) {
    if (rq.len >= 2 && rq.data[1] == kControlWordSelector) out.value(d.live.controlWord);
    else out.send({1, d.live.controlPair[0], d.live.controlPair[1]});
}

void brakeStop(Device& d, const ServoFrame& rq, Reply& out) {
    const uint8_t v = rq.data[1];
    if (v > EmergencyStop) return out.flag(false);
    if (v != ReleaseBrake && (d.motion == Motion::Moving || d.motion == Motion::Homing)) {
        d.halt();
        d.motion = Motion::Idle;
        d.reached = false;
        d.logEvent(LogStop, v, word(d.posMilli / 1000));
    }
    if (v == ReleaseBrake) d.brake = false;
    if (v == EmergencyStop) d.brake = true;
    out.flag(true);
}

void setMotionCurve(Device& d, const ServoFrame& rq, Reply& out) {
    const uint8_t curve = rq.data[1];
    if (curve < kMotionCurves) d.live.motionCurve = curve;
    out.flag(curve < kMotionCurves);
}

void getMotionCurve(Device& d, const ServoFrame&, Reply& out) { out.send({1, d.live.motionCurve}); }

// {mode, target, speed, force}: mode 1 moves, anything else only queries; the reply is the status
// after the command has been taken.
void motionCommand(Device& d, const ServoFrame& rq, Reply& out) {
    const uint16_t target = le16(rq, 2);
    if (rq.data[1] == ModeMove && !d.motionBlocked()) {
        if (target > d.cfg.encoderLimit) d.raiseFault(FaultTargetOutOfStroke);
        else d.startMove(target, le16(rq, 4), le16(rq, 6));
    }
    out.send(d.statusFrame(out.code()));
}

// {list, percent}: to preset 0 = open, 1 = closed, 2 = half, 3 = quarter stroke, at percent % of
// the top speed (0: the default speed).
void motionList(Device& d, const ServoFrame& rq, Reply& out) {
    const uint8_t list = rq.data[1];
    const uint8_t percent = rq.data[2];
    if (list >= kMotionLists || percent > 100 || d.motionBlocked()) return out.flag(false);
    const int32_t limit = d.cfg.encoderLimit;
    const int32_t targets[kMotionLists] = {0, limit, limit / 2, limit / 4};
    const uint32_t speedLimit = percent ? std::max<uint32_t>(1, uint32_t{d.cfg.maxSpeed} * percent / 100) : 0;
    d.startMove(targets[list], static_cast<uint16_t>(speedLimit), 0);
    out.flag(true);
}

// {mode, period}: bit 0 of mode turns periodic reports on, every period ticks (0: the default).
void forceReport(Device& d, const ServoFrame& rq, Reply& out) {
    d.forceMode = rq.data[1] & 1u;
    d.forcePeriod = rq.data[2];
    d.nextForce = d.now + (d.forcePeriod ? d.forcePeriod : kDefaultForcePeriod);
    out.send(d.forceFrame());
}

constexpr HandlerRow kHandlers[] = {
    {ZU_CODE_CLEAR_FAULT, clearFault},
    {ZU_CODE_INTERNAL_ACTION, internalAction},
    {ZU_CODE_MOTION_ENABLE, enable},
    {ZU_CODE_HOME, home},
    {ZU_CODE_SET_CONTROL_PARAM, setControlParam},
    {ZU_CODE_GET_CONTROL_PARAM, getControlParam},
    {ZU_CODE_BRAKE_STOP, brakeStop},
    {ZU_CODE_SET_MOTION_CURVE, setMotionCurve},
    {ZU_CODE_GET_MOTION_CURVE, getMotionCurve},
    {ZU_CODE_MOTION, motionCommand},
    {ZU_CODE_MOTION_LIST, motionList},
    {ZU_CODE_FORCE_REPORT, forceReport},
};

}  // namespace

std::span<const HandlerRow> motionHandlers() { return kHandlers; }

}  // namespace zusim
