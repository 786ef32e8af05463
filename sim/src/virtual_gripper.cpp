// SPDX-License-Identifier: Apache-2.0
// The virtual gripper's power-on, its clock and its public face. What it does with each request is
// in the family files (motion.cpp, drive.cpp, calibration.cpp, maintenance.cpp, device_log.cpp,
// upgrade.cpp) behind the dispatcher (dispatch.cpp); the meaning given to every device-defined
// value is described in docs/virtual-gripper.md.
#include "device.hpp"

#include <algorithm>
#include <cmath>

namespace zusim {

// ---- Power-on ---------------------------------------------------------------------------------------

Device::Device(Config config) : cfg(std::move(config)), id(cfg.id), rng(cfg.faults.seed) {
    // The configured rates go into factory before it is copied, so the live and saved settings
    // start out equal to it, rates included.
    factory.encoderRated = cfg.encoderRated;
    factory.updateRate = cfg.updateRate;
    live = saved = factory;
    // The shorter of the two lengths ends the copy: a longer configured serial is cut off, a
    // shorter one leaves the remaining bytes of serial as they were.
    for (size_t i = 0; i < serial.size() && i < cfg.serial.size(); ++i) serial[i] = static_cast<uint8_t>(cfg.serial[i]);
    cfg.versionSegmentSize = std::clamp<uint8_t>(cfg.versionSegmentSize, 1, 62);
    // Zero is replaced before cyclesPerTick below divides by it; advance() relies on the same
    // value for the status interval.
    if (cfg.ticksPerSecond == 0) cfg.ticksPerSecond = 1000;
    bootHistory();
    // Positions are kept in thousandths of an encoder unit. Widening to 64 bits before the
    // multiplication matters: a position of 3,000,000 becomes 3,000,000,000, which a signed 32-bit
    // value cannot hold.
    posMilli = int64_t{std::clamp<int32_t>(cfg.startPosition, 0, cfg.encoderLimit)} * 1000;
    targetMilli = posMilli;
    drive = Drive(DriveGains{}, cfg.encoderLimit);
    drive.rest(static_cast<double>(posMilli) / 1000);
    // Drive cycles that fit in one tick, rounded to the nearest whole number and at least 1: a
    // cycle ten ticks long gives 0.1, which rounds to 0 and is raised to 1.
    cyclesPerTick = static_cast<uint32_t>(std::max(1L, std::lround(1.0 / (cfg.ticksPerSecond * Drive::kCycleSeconds))));
    powerOn();
}

// What a power-on and a reset (0xEB) have in common: the drive comes up disabled, unreferenced and
// without a pending fault; the fingers stay where they are.
void Device::powerOn() {
    enabled = false;
    homed = false;
    brake = false;
    fault = NoFault;
    motion = Motion::Idle;
    halt();
    reached = true;
    forceLimit = cfg.defaultForce;
    forceMode = 0;
    forcePeriod = 0;
    uploadOpen = false;
    upgradeState = kNoUpgrade;
    // Makes a status frame due at once: advance() raises now before it compares, so the first tick
    // sends one if the live update rate is not 0.
    nextStatus = now;
    logEvent(LogPowerOn, 0, 0);
}

// ---- Device time -------------------------------------------------------------------------------------

std::vector<ServoFrame> Device::advance(uint32_t ticks) {
    std::vector<ServoFrame> out;
    // Ticks run singly, so the returned frames are in the order of their ticks; within a tick,
    // queued replies come before upgrade progress, then status, then force. With 0 ticks nothing
    // changes.
    for (uint32_t t = 0; t < ticks; ++t) {
        ++now;
        step();
        otherTraffic(out);
        for (auto it = pending.begin(); it != pending.end();) {
            // The signed difference keeps the comparison right when now wraps: with due at 2 and
            // now at 0xFFFFFFFF it is -3, not yet due. This holds while the two are less than 2^31
            // ticks apart.
            if (static_cast<int32_t>(now - it->due) >= 0) {
                out.push_back(it->frame);
                it = pending.erase(it);
            } else {
                ++it;
            }
        }
        // Takes at most one step per call, so the erased and ready frames fall in different ticks
        // even with a prepare time of 0.
        upgradeProgress(out);
        if (live.updateRate != 0 && static_cast<int32_t>(now - nextStatus) >= 0) {
            out.push_back(statusFrame(ZU_CODE_MOTION));
            // The division rounds down: 1000 ticks per second at a rate of 300 gives 3 ticks. A
            // rate above the tick rate gives 0, raised to 1, so at most one status frame leaves
            // per tick.
            nextStatus = now + std::max<uint32_t>(1, cfg.ticksPerSecond / live.updateRate);
        }
        if (forceMode != 0 && static_cast<int32_t>(now - nextForce) >= 0) {
            out.push_back(forceFrame());
            nextForce = now + (forcePeriod ? forcePeriod : kDefaultForcePeriod);
        }
    }
    return out;
}

State Device::state() const {
    State s{};
    s.id = id;
    s.motion = motion;
    s.flags = static_cast<uint8_t>(statusByte() & 0x0F);
    s.fault = fault;
    // Back to whole encoder units, dropping the fraction: 1999 thousandths read as 1.
    s.position = static_cast<int32_t>(posMilli / 1000);
    s.target = static_cast<int32_t>(targetMilli / 1000);
    s.speed = speed;
    s.current = current();
    s.forceLimit = forceLimit;
    s.brakeEngaged = brake;
    s.positionPid = live.positionPid;
    s.speedPid = live.speedPid;
    s.currentPid = live.currentPid;
    s.protection = live.protection;
    s.pureCurrent = live.pureCurrent;
    s.commMode = live.commMode;
    s.controlPair[0] = live.controlPair[0];
    s.controlPair[1] = live.controlPair[1];
    s.controlWord = live.controlWord;
    s.motionCurve = live.motionCurve;
    s.encoderRated = live.encoderRated;
    s.forceReportMode = forceMode;
    s.forceReportPeriod = forcePeriod;
    s.canNominalRate = live.canNominalRate;
    s.canDataRate = live.canDataRate;
    s.rs485Rate = live.rs485Rate;
    s.updateRate = live.updateRate;
    s.serial = serial;
    s.logEnable = logEnable;
    s.logLevel = logLevel;
    s.upgradeState = upgradeState;
    s.settingsSaves = saves;
    s.resets = resets;
    return s;
}

// ---- The public face ---------------------------------------------------------------------------------

VirtualGripper::VirtualGripper(Config config) : d_(std::make_unique<Device>(std::move(config))) {}
VirtualGripper::~VirtualGripper() = default;
// A copy gets a Device of its own, so the two grippers run on independently from the same state.
VirtualGripper::VirtualGripper(const VirtualGripper& other) : d_(std::make_unique<Device>(*other.d_)) {}
VirtualGripper& VirtualGripper::operator=(const VirtualGripper& other) {
    if (this != &other) *d_ = *other.d_;
    return *this;
}

std::vector<ServoFrame> VirtualGripper::handle(const ServoFrame& request) { return d_->handle(request); }
std::vector<ServoFrame> VirtualGripper::advance(uint32_t ticks) { return d_->advance(ticks); }
uint8_t VirtualGripper::id() const { return d_->id; }
uint32_t VirtualGripper::now() const { return d_->now; }
State VirtualGripper::state() const { return d_->state(); }
const std::vector<uint8_t>& VirtualGripper::log() const { return d_->log; }
const std::vector<uint8_t>& VirtualGripper::installedImage() const { return d_->installed; }
// An accepted upgrade start fills this with 0xFF at the full image size, so bytes not yet received
// read as 0xFF. The reference follows later changes.
const std::vector<uint8_t>& VirtualGripper::receivedImage() const { return d_->image; }
const Config& VirtualGripper::config() const { return d_->cfg; }
void VirtualGripper::setObjectPosition(int32_t position) { d_->cfg.objectPosition = position; }
// An upgrade start reads this when it is accepted; an erase already under way still reports its
// progress after a change to false.
void VirtualGripper::setMultiFrame(bool on) { d_->cfg.multiFrame = on; }
void VirtualGripper::raiseFault(uint8_t code) { d_->raiseFault(code); }
uint32_t VirtualGripper::faultsInjected() const { return d_->faultsInjected; }

// Reseeds the generator and clears the counters, so setting the same faults again restarts the
// sequence from its seed. Replies already queued stay queued.
void VirtualGripper::setFaults(const FaultConfig& faults) {
    d_->cfg.faults = faults;
    d_->rng = faults.seed;
    d_->eligibleReplies = 0;
    d_->faultsInjected = 0;
    d_->otherDue = 0;
    d_->otherNext = 0;
}

}  // namespace zusim
