// SPDX-License-Identifier: Apache-2.0
// The device side of every command: what the gripper does with a request and which frames it
// sends back, plus what it does on its own as device time passes. The meaning given to every
// device-defined value is described in docs/virtual-gripper.md; this file is its executable form.
#include "zugripper_sim.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace zusim {

namespace {

uint8_t lo(uint32_t v) { return static_cast<uint8_t>(v & 0xFFu); }
uint8_t b1(uint32_t v) { return static_cast<uint8_t>((v >> 8) & 0xFFu); }
uint8_t b2(uint32_t v) { return static_cast<uint8_t>((v >> 16) & 0xFFu); }
uint8_t b3(uint32_t v) { return static_cast<uint8_t>((v >> 24) & 0xFFu); }

uint16_t le16(const ServoFrame& f, size_t at) { return static_cast<uint16_t>(f.data[at] | f.data[at + 1] << 8); }
uint32_t le24(const ServoFrame& f, size_t at) {
    return uint32_t{f.data[at]} | uint32_t{f.data[at + 1]} << 8 | uint32_t{f.data[at + 2]} << 16;
}
uint32_t le32(const ServoFrame& f, size_t at) { return le24(f, at) | uint32_t{f.data[at + 3]} << 24; }

void put16(ServoFrame& f, size_t at, uint32_t v) {
    f.data[at] = lo(v);
    f.data[at + 1] = b1(v);
}
void put32(ServoFrame& f, size_t at, uint32_t v) {
    put16(f, at, v);
    f.data[at + 2] = b2(v);
    f.data[at + 3] = b3(v);
}

// A signed quantity as the 16-bit two's-complement word the status layout carries.
uint16_t word(int64_t v) {
    v = std::clamp<int64_t>(v, INT16_MIN, INT16_MAX);
    return static_cast<uint16_t>(static_cast<int16_t>(v));
}

uint64_t splitmix(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Shortest request of every code the device knows (data[0] included); 0 for an unknown code.
uint8_t minRequestLen(uint8_t code) {
    switch (code) {
    case 0xA0: case 0xA1: case 0xA2: case 0xA3: case 0xA7: case 0xA8: case 0xA9: case 0xAA: case 0xAB:
    case 0xAC: case 0xAD: case 0xB5: case 0xB6: case 0xBF: case 0xC2: case 0xCB: case 0xCE: case 0xE2:
    case 0xE3: case 0xEB: case 0xF0:
        return 1;
    case 0xB1: case 0xB2: case 0xB4: case 0xC0: case 0xC9: case 0xCC: case 0xCD: case 0xE0: case 0xE6:
        return 2;
    case 0xAE: case 0xAF: case 0xCA: case 0xD0: case 0xD1: case 0xE4: case 0xEE:
        return 3;
    case 0xE1: case 0xF2:
        return 4;
    case 0xC1: case 0xEA: case 0xED: case 0xF3:
        return 5;
    case 0xE9:
        return 6;
    case 0xA4: case 0xA5: case 0xA6: case 0xB0: case 0xF1:
        return 7;
    case 0xB3: case 0xCF: case 0xE5:
        return 8;
    case 0xEC:
        return 9;
    default:
        return 0;
    }
}

// Length of the device's normal reply of the codes whose data[1] is a success flag.
uint8_t replyLen(uint8_t code) {
    switch (code) {
    case 0xA1: case 0xA2: case 0xA3: case 0xB4: case 0xE6: return 8;
    case 0xC2: return 6;
    case 0xA8: case 0xAA: case 0xAB: case 0xAC: case 0xAD: case 0xB6: case 0xCB: case 0xEE: return 4;
    case 0xBF: case 0xCE: return 3;
    default: return 2;
    }
}

// Whether data[1] of the code's reply is a success flag (of either sense) rather than data.
bool hasFlag(uint8_t code) {
    switch (code) {
    case 0xA0: case 0xB1: case 0xB2: case 0xCF: case 0xD1: case 0xE0: case 0xE1: case 0xE2: case 0xF0: case 0xF1:
    case 0xF2:
        return false;
    default:
        return true;
    }
}

// Log events (byte 4 of an entry).
enum LogEvent : uint8_t {
    LogPowerOn = 0x01, LogEnable = 0x10, LogDisable = 0x11, LogHomed = 0x12, LogMoveStart = 0x13,
    LogMoveDone = 0x14, LogContact = 0x15, LogStop = 0x16, LogFault = 0x20, LogFaultCleared = 0x21,
    LogReset = 0x30, LogIdChanged = 0x31, LogSettingsSaved = 0x32, LogRecovered = 0x33, LogUpgraded = 0x40
};

// Recovery groups of 0xEA.
enum RecoverGroup : uint32_t {
    RecoverPid = 0x01, RecoverProtection = 0x02, RecoverMotion = 0x04, RecoverCalibration = 0x08, RecoverBus = 0x10,
    RecoverAll = 0x1F
};

// Refusal reasons of 0xE9, in the 32-bit word of its six-byte refusal.
enum IdRefusal : uint32_t { IdReserved = 1, IdWrongKey = 2, IdBusy = 3 };

constexpr uint8_t kLogChunk = 4;       // bytes one log read carries
constexpr uint8_t kLogEntrySize = 8;
constexpr uint32_t kNoPosition = 0xFFFFFF;
constexpr uint8_t kNoUpgrade = 0xFF;
constexpr uint8_t kDefaultForcePeriod = 10;

}  // namespace

// ---- Power-on ---------------------------------------------------------------------------------------

VirtualGripper::VirtualGripper(Config config) : cfg_(std::move(config)), id_(cfg_.id), rng_(cfg_.faults.seed) {
    factory_.encoderRated = cfg_.encoderRated;
    factory_.updateRate = cfg_.updateRate;
    live_ = saved_ = factory_;
    for (size_t i = 0; i < serial_.size() && i < cfg_.serial.size(); ++i) serial_[i] = static_cast<uint8_t>(cfg_.serial[i]);
    cfg_.versionSegmentSize = std::clamp<uint8_t>(cfg_.versionSegmentSize, 1, 62);
    if (cfg_.ticksPerSecond == 0) cfg_.ticksPerSecond = 1000;

    // The history a device brings along: earlier power-ons, moves and an occasional fault.
    uint64_t s = cfg_.logSeed;
    static constexpr uint8_t kHistory[] = {LogPowerOn, LogEnable, LogMoveStart, LogMoveDone, LogContact, LogFault,
                                           LogFaultCleared, LogDisable};
    uint32_t t = 0;
    for (uint32_t i = 0; i < cfg_.bootLogEntries && log_.size() + kLogEntrySize <= cfg_.logCapacity; ++i) {
        const uint64_t r = splitmix(s);
        t += 1 + static_cast<uint32_t>(r % 5000);
        const uint8_t event = kHistory[(r >> 16) % sizeof kHistory];
        const uint8_t entry[kLogEntrySize] = {lo(t), b1(t), b2(t), b3(t), event, static_cast<uint8_t>(r >> 24),
                                             static_cast<uint8_t>(r >> 32), static_cast<uint8_t>(r >> 40)};
        log_.insert(log_.end(), entry, entry + kLogEntrySize);
    }
    posMilli_ = int64_t{std::clamp<int32_t>(cfg_.startPosition, 0, cfg_.encoderLimit)} * 1000;
    targetMilli_ = posMilli_;
    drive_ = Drive(DriveGains{}, cfg_.encoderLimit);
    drive_.rest(static_cast<double>(posMilli_) / 1000);
    cyclesPerTick_ = static_cast<uint32_t>(std::max(1L, std::lround(1.0 / (cfg_.ticksPerSecond * Drive::kCycleSeconds))));
    powerOn();
}

// What a power-on and a reset (0xEB) have in common: the drive comes up disabled, unreferenced and
// without a pending fault; the fingers stay where they are.
void VirtualGripper::powerOn() {
    enabled_ = false;
    homed_ = false;
    brake_ = false;
    fault_ = NoFault;
    motion_ = Motion::Idle;
    halt();
    reached_ = true;
    forceLimit_ = cfg_.defaultForce;
    forceMode_ = 0;
    forcePeriod_ = 0;
    uploadOpen_ = false;
    upgradeState_ = kNoUpgrade;
    nextStatus_ = now_;
    logEvent(LogPowerOn, 0, 0);
}

void VirtualGripper::setFaults(const FaultConfig& faults) {
    cfg_.faults = faults;
    rng_ = faults.seed;
    eligibleReplies_ = 0;
    faultsInjected_ = 0;
    otherDue_ = 0;
    otherNext_ = 0;
}

void VirtualGripper::logEvent(uint8_t event, uint8_t arg, uint16_t value) {
    if (!logEnable_ || log_.size() + kLogEntrySize > cfg_.logCapacity) return;
    const uint8_t entry[kLogEntrySize] = {lo(now_), b1(now_), b2(now_), b3(now_), event, arg, lo(value), b1(value)};
    log_.insert(log_.end(), entry, entry + kLogEntrySize);
}

// ---- Observed quantities ---------------------------------------------------------------------------

bool VirtualGripper::motionBlocked() const { return !enabled_ || fault_ != NoFault || brake_; }

uint8_t VirtualGripper::statusByte() const {
    Motion shown = motion_;
    if (fault_ != NoFault) shown = Motion::Fault;
    else if (brake_) shown = Motion::Braked;
    uint8_t flags = 0;
    if (enabled_) flags |= Enabled;
    if (homed_) flags |= Homed;
    if (reached_) flags |= TargetReached;
    if (fault_ != NoFault) flags |= FaultPending;
    return static_cast<uint8_t>(static_cast<uint8_t>(shown) << 4 | flags);
}

static int32_t currentOf(Motion motion, bool enabled, int32_t driveCurrent, uint16_t forceLimit, uint16_t pureCurrent) {
    switch (motion) {
    case Motion::Moving:
    case Motion::Homing: return driveCurrent;
    case Motion::Holding: return forceLimit;
    default: return enabled ? (pureCurrent ? pureCurrent : 20) : 0;
    }
}

uint16_t VirtualGripper::touchAdc() const {
    const uint32_t pressure = motion_ == Motion::Holding ? uint32_t{forceLimit_} * 2 : 0;
    return static_cast<uint16_t>(std::min<uint32_t>(1000 + pressure, 4095));
}

State VirtualGripper::state() const {
    State s{};
    s.id = id_;
    s.motion = motion_;
    s.flags = static_cast<uint8_t>(statusByte() & 0x0F);
    s.fault = fault_;
    s.position = static_cast<int32_t>(posMilli_ / 1000);
    s.target = static_cast<int32_t>(targetMilli_ / 1000);
    s.speed = speed_;
    s.current = currentOf(motion_, enabled_, current_, forceLimit_, live_.pureCurrent);
    s.forceLimit = forceLimit_;
    s.brakeEngaged = brake_;
    s.positionPid = live_.positionPid;
    s.speedPid = live_.speedPid;
    s.currentPid = live_.currentPid;
    s.protection = live_.protection;
    s.pureCurrent = live_.pureCurrent;
    s.commMode = live_.commMode;
    s.controlPair[0] = live_.controlPair[0];
    s.controlPair[1] = live_.controlPair[1];
    s.controlWord = live_.controlWord;
    s.motionCurve = live_.motionCurve;
    s.encoderRated = live_.encoderRated;
    s.forceReportMode = forceMode_;
    s.forceReportPeriod = forcePeriod_;
    s.canNominalRate = live_.canNominalRate;
    s.canDataRate = live_.canDataRate;
    s.rs485Rate = live_.rs485Rate;
    s.updateRate = live_.updateRate;
    s.serial = serial_;
    s.logEnable = logEnable_;
    s.logLevel = logLevel_;
    s.upgradeState = upgradeState_;
    s.settingsSaves = saves_;
    s.resets = resets_;
    return s;
}

// ---- Frames the device sends -----------------------------------------------------------------------

ServoFrame VirtualGripper::reply(std::initializer_list<uint8_t> data) const {
    ServoFrame f{};
    f.id = ZU_REPLY_ID_OFFSET + id_;
    for (uint8_t b : data) f.data[f.len++] = b;
    return f;
}

// The status layout shared by motion replies, motor information and periodic status frames.
ServoFrame VirtualGripper::statusFrame(uint8_t code) const {
    ServoFrame f = reply({code, statusByte()});
    const int32_t current = currentOf(motion_, enabled_, current_, forceLimit_, live_.pureCurrent);
    put16(f, 2, word(posMilli_ / 1000));
    put16(f, 4, word(speed_));
    put16(f, 6, word(current));
    put16(f, 8, word(targetMilli_ / 1000));
    put16(f, 10, forceLimit_);
    f.data[12] = fault_;
    f.data[13] = live_.motionCurve;
    put16(f, 14, static_cast<uint32_t>(250 + current / 20));  // winding temperature, 0.1 degC
    put16(f, 16, 240);                                       // supply voltage, 0.1 V
    put16(f, 18, cfg_.encoderLimit);
    put16(f, 20, live_.encoderRated);
    put16(f, 22, now_);
    f.len = 24;
    return f;
}

ServoFrame VirtualGripper::forceFrame() const {
    const bool contact = motion_ == Motion::Holding;
    ServoFrame f = reply({ZU_CODE_FORCE_REPORT, static_cast<uint8_t>(contact ? 1 : 0)});
    const int32_t current = currentOf(motion_, enabled_, current_, forceLimit_, live_.pureCurrent);
    const uint16_t readings[8] = {static_cast<uint16_t>(contact ? forceLimit_ : 0), touchAdc(),
                                  word(posMilli_ / 1000), word(speed_), word(current), word(targetMilli_ / 1000),
                                  live_.sensorZero, static_cast<uint16_t>(now_ & 0xFFFFu)};
    for (size_t k = 0; k < 8; ++k) put16(f, 2 + 2 * k, readings[k]);
    f.len = 20;  // 18 bytes of report in the next CAN FD length, the last two zero
    return f;
}

// ---- Requests --------------------------------------------------------------------------------------

std::vector<ServoFrame> VirtualGripper::handle(const ServoFrame& request) {
    std::vector<ServoFrame> out;
    if (request.id != id_ || request.len == 0 || request.len > ZU_FRAME_DATA_SIZE) return out;
    const uint8_t code = request.data[0];
    const uint8_t minLen = minRequestLen(code);
    if (minLen == 0) return out;

    // Every rate is drawn for every request, so that the sequence depends on the seed alone.
    const FaultRates& r = cfg_.faults.rates;
    const double rates[] = {r.refuse, r.drop, r.late, r.duplicate, r.corruptCode, r.corruptFlag, r.foreign, r.wrongId};
    bool hit[8];
    for (size_t i = 0; i < 8; ++i) hit[i] = draw() < rates[i];
    bool eligible = cfg_.faults.onlyCode == 0 || cfg_.faults.onlyCode == code;
    if (eligible) eligible = ++eligibleReplies_ > cfg_.faults.skipReplies && faultsInjected_ < cfg_.faults.maxFaults;

    bool faulted = false;
    if (eligible && hit[0] && refusal(request, out)) {
        faulted = true;
    } else if (request.len < minLen) {
        refusal(request, out);
    } else {
        act(request, out);
    }
    if (!out.empty()) lastReply_ = out.back();
    if (!eligible || out.empty()) {
        if (faulted) ++faultsInjected_;
        return out;
    }

    if (hit[4]) out.front().data[0] ^= 0x80;
    // Only a success flag is corrupted: a flipped upgrade state or segment descriptor would
    // make the host wait for frames that never come.
    hit[5] = hit[5] && hasFlag(code);
    if (hit[5]) out.front().data[1] ^= 0x01;
    if (hit[7]) {
        for (ServoFrame& f : out) f.id = ZU_REPLY_ID_OFFSET + (id_ ^ 1u);
    }
    if (hit[3]) {
        const std::vector<ServoFrame> copy = out;
        out.insert(out.end(), copy.begin(), copy.end());
    }
    if (hit[6]) {
        ServoFrame foreign{};
        foreign.id = kForeignId;
        foreign.len = 1;
        foreign.data[0] = kForeignCode;
        out.insert(out.begin(), cfg_.faults.foreignCount, foreign);
    }
    faulted = faulted || hit[3] || hit[4] || hit[5] || hit[6] || hit[7];
    if (hit[1]) {
        out.clear();
        faulted = true;
    } else if (hit[2]) {
        for (const ServoFrame& f : out) pending_.push_back({now_ + cfg_.faults.lateTicks, f});
        out.clear();
        faulted = true;
    }
    if (faulted) ++faultsInjected_;
    return out;
}

double VirtualGripper::draw() { return static_cast<double>(splitmix(rng_) >> 11) * 0x1.0p-53; }

// The answer of a device that does not carry out a request, in the form each code has for it.
// False for the codes whose replies have no way to say no.
bool VirtualGripper::refusal(const ServoFrame& rq, std::vector<ServoFrame>& out) const {
    const uint8_t code = rq.data[0];
    switch (code) {
    case ZU_CODE_MOTOR_INFO: case ZU_CODE_MOTION: case ZU_CODE_FORCE_REPORT: case ZU_CODE_VERSION:
    case ZU_CODE_CALIBRATION_SEGMENT1: case ZU_CODE_CALIBRATION_SEGMENT2: case ZU_CODE_GET_SN:
        return false;
    case ZU_CODE_LOG_SETTINGS: out.push_back(reply({code, 1})); return true;  // zero is success here
    case ZU_CODE_LOG_START: out.push_back(reply({code, 0})); return true;
    case ZU_CODE_LOG_READ:
    case ZU_CODE_LOG_STOP: out.push_back(reply({code})); return true;
    case ZU_CODE_SET_ID: {
        const uint32_t reason = rq.len >= 6 && rq.data[1] == 0 ? IdReserved : IdBusy;
        ServoFrame f = reply({code, 0});
        put32(f, 2, reason);
        f.len = 6;
        out.push_back(f);
        return true;
    }
    case ZU_CODE_RECOVER: {
        ServoFrame f = reply({code, 0});
        put32(f, 2, RecoverAll);
        f.len = 6;
        out.push_back(f);
        return true;
    }
    case ZU_CODE_UPGRADE_START: {
        // Any state but 0 and 5 promises further status frames, so a start the device will not
        // take is answered with 0 each time: the host gives up after its bound on restarts.
        ServoFrame f = reply({code, UpgradeRenegotiate});
        put16(f, 2, cfg_.transferWord);
        f.data[4] = cfg_.chunkLimit;
        f.len = 5;
        out.push_back(f);
        return true;
    }
    case ZU_CODE_UPGRADE_DATA: {
        ServoFrame f = reply({code});
        f.data[1] = f.data[2] = f.data[3] = 0xFF;
        f.len = 4;
        out.push_back(f);
        return true;
    }
    case ZU_CODE_UPGRADE_FINISH: {
        ServoFrame f = reply({code, FinishRefused});
        f.len = 6;
        out.push_back(f);
        return true;
    }
    default: {
        // As long as the reply it stands for, so that a reader learns of the refusal rather than
        // of a short frame.
        ServoFrame f = reply({code, 0});
        f.len = replyLen(code);
        out.push_back(f);
        return true;
    }
    }
}

void VirtualGripper::halt() {
    drive_.rest(drive_.position());
    posMilli_ = std::llround(drive_.position() * 1000);
    targetMilli_ = posMilli_;
    speed_ = 0;
    current_ = 0;
}

void VirtualGripper::raiseFault(uint8_t code) {
    fault_ = code ? code : uint8_t{FaultInjected};
    if (motion_ == Motion::Moving || motion_ == Motion::Homing) {
        halt();
        reached_ = false;
    }
    if (motion_ != Motion::Holding) motion_ = Motion::Idle;
    speed_ = 0;
    logEvent(LogFault, fault_, word(posMilli_ / 1000));
}

void VirtualGripper::startMove(int32_t target, uint16_t speed, uint16_t force) {
    targetMilli_ = int64_t{target} * 1000;
    moveSpeed_ = std::min(speed ? speed : cfg_.defaultSpeed, cfg_.maxSpeed);
    forceLimit_ = force ? force : cfg_.defaultForce;
    if (targetMilli_ == posMilli_) {
        motion_ = Motion::Idle;
        halt();
        reached_ = true;
    } else {
        if (motion_ == Motion::Holding) drive_.rest(drive_.position());  // leaves the object from rest
        motion_ = Motion::Moving;
        drive_.moveTo(target, moveSpeed_, forceLimit_);
        reached_ = false;
    }
    logEvent(LogMoveStart, 0, static_cast<uint16_t>(target));
}

void VirtualGripper::act(const ServoFrame& rq, std::vector<ServoFrame>& out) {
    const uint8_t code = rq.data[0];
    auto ok = [&](bool done) { out.push_back(reply({code, static_cast<uint8_t>(done ? 1 : 0)})); };
    auto value16 = [&](uint16_t v) { out.push_back(reply({code, 1, lo(v), b1(v)})); };
    auto gains = [&](const PidGains& g) {
        out.push_back(reply({code, 1, lo(g.kp), b1(g.kp), lo(g.ki), b1(g.ki), lo(g.kd), b1(g.kd)}));
    };
    auto setGains = [&](PidGains& g) {
        g = PidGains{le16(rq, 1), le16(rq, 3), le16(rq, 5)};
        ok(true);
    };

    switch (code) {
    // -- motor information and PID loops
    case ZU_CODE_MOTOR_INFO: out.push_back(statusFrame(code)); break;
    case ZU_CODE_GET_POSITION_PID: gains(live_.positionPid); break;
    case ZU_CODE_GET_SPEED_PID: gains(live_.speedPid); break;
    case ZU_CODE_GET_CURRENT_PID: gains(live_.currentPid); break;
    case ZU_CODE_SET_POSITION_PID: setGains(live_.positionPid); break;
    case ZU_CODE_SET_SPEED_PID: setGains(live_.speedPid); break;
    case ZU_CODE_SET_CURRENT_PID: setGains(live_.currentPid); break;

    // -- protection, readings
    case ZU_CODE_CLEAR_FAULT:
        if (fault_ != NoFault) logEvent(LogFaultCleared, fault_, 0);
        fault_ = NoFault;
        ok(true);
        break;
    case ZU_CODE_GET_PROTECTION: value16(live_.protection); break;
    case ZU_CODE_SET_PROTECTION:
        // Without a payload the request re-applies the stored word.
        if (rq.len >= 3) live_.protection = le16(rq, 1);
        ok(true);
        break;
    case ZU_CODE_IQ_CURRENT: value16(word(currentOf(motion_, enabled_, current_, forceLimit_, live_.pureCurrent))); break;
    case ZU_CODE_ENCODER_NOW: value16(word(posMilli_ / 1000)); break;
    case ZU_CODE_ENCODER_LIMIT: value16(cfg_.encoderLimit); break;
    case ZU_CODE_ENCODER_RATED: value16(live_.encoderRated); break;
    case ZU_CODE_SET_ENCODER_RATED: {
        const uint16_t v = le16(rq, 1);
        if (v != 0) live_.encoderRated = v;
        ok(v != 0);
        break;
    }
    case ZU_CODE_PURE_CURRENT:
        live_.pureCurrent = le16(rq, 1);
        ok(true);
        break;

    // -- touch-sensor calibration
    case ZU_CODE_SET_CALIBRATION_POINT: {
        const uint8_t index = rq.data[1];
        if (index >= live_.points.size()) {
            ok(false);
            break;
        }
        auto& p = live_.points[index];
        p.set = true;
        p.adc = touchAdc();
        p.force = le16(rq, 2);
        p.position = le16(rq, 4);
        p.weight = rq.data[6];
        p.tare = live_.sensorZero;
        ok(true);
        break;
    }
    case ZU_CODE_CALIBRATION_SEGMENT1: {
        const uint8_t index = rq.data[1];
        Settings::CalPoint p{};
        if (index < live_.points.size()) p = live_.points[index];
        out.push_back(reply({code, index, static_cast<uint8_t>(p.set ? 1 : 0), lo(p.adc), b1(p.adc), lo(p.force),
                             b1(p.force)}));
        break;
    }
    case ZU_CODE_CALIBRATION_SEGMENT2: {
        const uint8_t index = rq.data[1];
        Settings::CalPoint p{};
        if (index < live_.points.size()) p = live_.points[index];
        out.push_back(reply({code, lo(p.tare), b1(p.tare), lo(p.position), b1(p.position), p.weight}));
        break;
    }
    case ZU_CODE_SET_CALIBRATION_POLYNOMIAL: {
        const uint8_t index = rq.data[1];
        if (index >= live_.poly.size()) {
            ok(false);
            break;
        }
        auto& e = live_.poly[index];
        e.second = rq.data[2];
        std::memcpy(e.bits, &rq.data[3], 4);
        e.trailer = rq.data[7];
        ok(true);
        break;
    }
    case ZU_CODE_GET_CALIBRATION_POLYNOMIAL: {
        const uint8_t index = rq.data[1];
        if (index >= live_.poly.size()) {
            refusal(rq, out);
            break;
        }
        const auto& e = live_.poly[index];
        out.push_back(reply({code, 1, e.second, e.bits[0], e.bits[1], e.bits[2], e.bits[3], e.trailer}));
        break;
    }
    case ZU_CODE_CALIBRATE_TOUCH:
        // A calibration run takes the sensor's present reading as its zero.
        live_.sensorZero = touchAdc();
        ok(true);
        break;
    case ZU_CODE_TOUCH_ADC: value16(touchAdc()); break;

    // -- gripper actions
    case ZU_CODE_INTERNAL_ACTION:
        // The internal action is the one that persists the live settings.
        saved_ = live_;
        ++saves_;
        logEvent(LogSettingsSaved, 0, static_cast<uint16_t>(saves_));
        out.push_back(reply({code, 1, static_cast<uint8_t>(saves_ & 0xFFu)}));
        break;
    case ZU_CODE_MOTION_ENABLE: {
        const uint8_t v = rq.data[1];
        if (v > 1) {
            ok(false);
            break;
        }
        if (v == 0 && enabled_) {
            if (motion_ == Motion::Moving || motion_ == Motion::Homing) reached_ = false;
            halt();
            motion_ = Motion::Idle;
        }
        if (bool{v != 0} != enabled_) logEvent(v ? LogEnable : LogDisable, 0, 0);
        enabled_ = v != 0;
        ok(true);
        break;
    }
    case ZU_CODE_SET_COMM_MODE:
        std::memcpy(live_.commMode.bytes, &rq.data[1], 4);
        ok(true);
        break;
    case ZU_CODE_GET_COMM_MODE: {
        const uint8_t* m = live_.commMode.bytes;
        out.push_back(reply({code, 1, m[0], m[1], m[2], m[3]}));
        break;
    }
    case ZU_CODE_HOME: {
        const uint8_t direction = rq.data[1];
        if (direction > 1 || motionBlocked()) {
            ok(false);
            break;
        }
        homed_ = false;
        if (motion_ == Motion::Holding) drive_.rest(drive_.position());
        motion_ = Motion::Homing;
        moveSpeed_ = std::min(cfg_.homingSpeed, cfg_.maxSpeed);
        targetMilli_ = direction == 0 ? 0 : int64_t{cfg_.encoderLimit} * 1000;
        drive_.moveTo(static_cast<double>(targetMilli_) / 1000, moveSpeed_, forceLimit_);
        reached_ = false;
        ok(true);
        break;
    }
    case ZU_CODE_SET_CONTROL_PARAM:
        // {0x02, word} selects the 16-bit parameter; any other request sets the byte pair.
        if (rq.len >= 4 && rq.data[1] == 0x02) {
            live_.controlWord = le16(rq, 2);
        } else {
            live_.controlPair[0] = rq.data[1];
            live_.controlPair[1] = rq.data[2];
        }
        ok(true);
        break;
    case ZU_CODE_GET_CONTROL_PARAM:
        if (rq.len >= 2 && rq.data[1] == 0x02) value16(live_.controlWord);
        else out.push_back(reply({code, 1, live_.controlPair[0], live_.controlPair[1]}));
        break;
    case ZU_CODE_BRAKE_STOP: {
        const uint8_t v = rq.data[1];
        if (v > 2) {
            ok(false);
            break;
        }
        if (v == 0 || v == 2) {
            if (motion_ == Motion::Moving || motion_ == Motion::Homing) {
                halt();
                motion_ = Motion::Idle;
                reached_ = false;
                logEvent(LogStop, v, word(posMilli_ / 1000));
            }
        }
        if (v == 1) brake_ = false;
        if (v == 2) brake_ = true;
        ok(true);
        break;
    }
    case ZU_CODE_SET_MOTION_CURVE: {
        const uint8_t curve = rq.data[1];
        if (curve <= 3) live_.motionCurve = curve;
        ok(curve <= 3);
        break;
    }
    case ZU_CODE_GET_MOTION_CURVE: out.push_back(reply({code, 1, live_.motionCurve})); break;
    case ZU_CODE_MOTION: {
        const uint8_t mode = rq.data[1];
        const uint16_t target = le16(rq, 2);
        if (mode == ModeMove && !motionBlocked()) {
            if (target > cfg_.encoderLimit) raiseFault(FaultTargetOutOfStroke);
            else startMove(target, le16(rq, 4), le16(rq, 6));
        }
        out.push_back(statusFrame(code));
        break;
    }
    case ZU_CODE_MOTION_LIST: {
        const uint8_t list = rq.data[1];
        const uint8_t percent = rq.data[2];
        if (list > 3 || percent > 100 || motionBlocked()) {
            ok(false);
            break;
        }
        const int32_t limit = cfg_.encoderLimit;
        const int32_t targets[4] = {0, limit, limit / 2, limit / 4};
        const uint32_t speed = percent ? std::max<uint32_t>(1, uint32_t{cfg_.maxSpeed} * percent / 100) : 0;
        startMove(targets[list], static_cast<uint16_t>(speed), 0);
        ok(true);
        break;
    }
    case ZU_CODE_FORCE_REPORT:
        forceMode_ = rq.data[1] & 1u;
        forcePeriod_ = rq.data[2];
        nextForce_ = now_ + (forcePeriod_ ? forcePeriod_ : kDefaultForcePeriod);
        out.push_back(forceFrame());
        break;

    // -- device log
    case ZU_CODE_LOG_START: {
        const uint32_t start = rq.len >= 6 ? le32(rq, 1) : 0;
        if (start > log_.size()) {
            refusal(rq, out);
            break;
        }
        uploadOpen_ = true;
        uploadStart_ = start;
        ServoFrame f = reply({code, 1});
        put32(f, 2, static_cast<uint32_t>(log_.size()) - start);
        f.data[6] = kLogChunk;
        f.len = 7;
        out.push_back(f);
        break;
    }
    case ZU_CODE_LOG_READ: {
        if (!uploadOpen_) {
            refusal(rq, out);
            break;
        }
        const uint32_t position = le24(rq, 1);
        ServoFrame f = reply({code, rq.data[1], rq.data[2], rq.data[3]});
        for (uint32_t i = 0; i < kLogChunk; ++i) {
            const uint32_t at = position + i;
            f.data[4 + i] = at < log_.size() ? log_[at] : 0xFF;  // erased flash past the end
        }
        f.len = 8;
        out.push_back(f);
        break;
    }
    case ZU_CODE_LOG_STOP: {
        if (!uploadOpen_) {
            refusal(rq, out);
            break;
        }
        uploadOpen_ = false;
        const uint32_t start = std::min<uint32_t>(uploadStart_, static_cast<uint32_t>(log_.size()));
        ServoFrame f = reply({code});
        put32(f, 1, crc32(log_.data() + start, log_.size() - start));
        f.len = 5;
        out.push_back(f);
        break;
    }
    case ZU_CODE_LOG_CLEAR:
        log_.clear();
        uploadOpen_ = false;
        ok(true);
        break;
    case ZU_CODE_LOG_SETTINGS: {
        const bool valid = rq.data[1] <= 1 && rq.data[2] <= 3;
        if (valid) {
            logEnable_ = rq.data[1];
            logLevel_ = rq.data[2];
        }
        out.push_back(reply({code, static_cast<uint8_t>(valid ? 0 : 1)}));  // zero is success here
        break;
    }

    // -- identity
    case ZU_CODE_SET_SN: {
        const uint8_t k = rq.data[1];
        if (k > 5) {
            ok(false);
            break;
        }
        std::memcpy(&serial_[size_t{k} * 6], &rq.data[2], 6);
        ok(true);
        break;
    }
    case ZU_CODE_GET_SN: {
        const uint8_t k = rq.data[1];
        ServoFrame f = reply({code, 0});
        f.len = 8;
        if (k > 5) {  // no such piece: flag 0 and no bytes
            out.push_back(f);
            break;
        }
        f.data[1] = 1;
        std::memcpy(&f.data[2], &serial_[size_t{k} * 6], 6);
        f.len = 8;
        out.push_back(f);
        break;
    }
    case ZU_CODE_SET_ID: {
        const uint8_t newId = rq.data[1];
        const uint32_t key = le32(rq, 2);
        uint32_t reason = 0;
        if (newId == 0) reason = IdReserved;
        else if (key != cfg_.idChangeKey) reason = IdWrongKey;
        if (reason != 0) {
            ServoFrame f = reply({code, 0});
            put32(f, 2, reason);
            f.len = 6;
            out.push_back(f);
            break;
        }
        // The device takes its new identifier at once and answers from it.
        logEvent(LogIdChanged, newId, id_);
        id_ = newId;
        ok(true);
        break;
    }
    case ZU_CODE_RECOVER: {
        const uint32_t groups = le32(rq, 1);
        if (groups == 0 || (groups & ~uint32_t{RecoverAll}) != 0) {
            refusal(rq, out);
            break;
        }
        if (groups & RecoverPid) {
            live_.positionPid = factory_.positionPid;
            live_.speedPid = factory_.speedPid;
            live_.currentPid = factory_.currentPid;
        }
        if (groups & RecoverProtection) {
            live_.protection = factory_.protection;
            live_.pureCurrent = factory_.pureCurrent;
        }
        if (groups & RecoverMotion) {
            std::memcpy(live_.controlPair, factory_.controlPair, 2);
            live_.controlWord = factory_.controlWord;
            live_.motionCurve = factory_.motionCurve;
            live_.encoderRated = factory_.encoderRated;
        }
        if (groups & RecoverCalibration) {
            live_.points = factory_.points;
            live_.poly = factory_.poly;
            live_.sensorZero = factory_.sensorZero;
        }
        if (groups & RecoverBus) {
            live_.commMode = factory_.commMode;
            live_.canNominalRate = factory_.canNominalRate;
            live_.canDataRate = factory_.canDataRate;
            live_.rs485Rate = factory_.rs485Rate;
            live_.updateRate = factory_.updateRate;
            nextStatus_ = now_;
        }
        logEvent(LogRecovered, static_cast<uint8_t>(groups), 0);
        ok(true);
        break;
    }
    case ZU_CODE_RESET:
        ok(true);
        // The reply leaves before the restart; the settings come back from the saved copy.
        live_ = saved_;
        ++resets_;
        logEvent(LogReset, 0, 0);
        powerOn();
        break;
    case ZU_CODE_CANFD_RATE: {
        const uint32_t nominal = le32(rq, 1);
        const uint32_t data = le32(rq, 5);
        static constexpr uint32_t kNominal[] = {125000, 250000, 500000, 1000000};
        static constexpr uint32_t kData[] = {1000000, 2000000, 4000000, 5000000, 8000000};
        const bool valid = std::find(std::begin(kNominal), std::end(kNominal), nominal) != std::end(kNominal) &&
                           std::find(std::begin(kData), std::end(kData), data) != std::end(kData) && data >= nominal;
        if (valid) {
            live_.canNominalRate = nominal;
            live_.canDataRate = data;
        }
        ok(valid);
        break;
    }
    case ZU_CODE_RS485_RATE: {
        const uint32_t rate = le32(rq, 1);
        static constexpr uint32_t kRates[] = {9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600, 1000000,
                                              2000000, 3000000};
        const bool valid = std::find(std::begin(kRates), std::end(kRates), rate) != std::end(kRates);
        if (valid) live_.rs485Rate = rate;
        ok(valid);
        break;
    }
    case ZU_CODE_UPDATE_RATE: {
        const uint16_t rate = le16(rq, 1);
        const bool valid = rate <= cfg_.ticksPerSecond;
        if (valid) {
            live_.updateRate = rate;
            nextStatus_ = now_;
        }
        out.push_back(reply({code, static_cast<uint8_t>(valid ? 1 : 0), lo(live_.updateRate), b1(live_.updateRate)}));
        break;
    }

    // -- version and firmware upgrade
    case ZU_CODE_VERSION: {
        // The host places segment k at k times the segment's size, so every segment has the same
        // size; the last one is padded with zeros, which also end the text when there is room.
        std::vector<uint8_t> text(cfg_.version.begin(), cfg_.version.end());
        // In one frame the text is cut at the 62 bytes a segment can carry.
        const size_t total = std::min<size_t>(text.size() + 1, cfg_.multiFrame ? ZU_FRAME_DATA_SIZE : 62);
        const size_t size = cfg_.multiFrame ? cfg_.versionSegmentSize : total;
        const size_t count = (total + size - 1) / size;
        text.resize(count * size, 0);
        for (size_t k = 0; k < count; ++k) {
            ServoFrame f = reply({code, static_cast<uint8_t>(k | (k + 1 == count ? 0x80u : 0u))});
            std::memcpy(&f.data[2], &text[k * size], size);
            f.len = static_cast<uint8_t>(2 + size);
            out.push_back(f);
        }
        break;
    }
    case ZU_CODE_UPGRADE_START: {
        const uint32_t size = le24(rq, 1);
        const uint16_t transferWord = le16(rq, 4);
        const uint8_t chunk = rq.data[6];
        ServoFrame f = reply({code, 0});
        put16(f, 2, cfg_.transferWord);
        f.data[4] = cfg_.chunkLimit;
        f.len = 5;
        if (size == 0 || size > cfg_.imageCapacity) {
            upgradeState_ = kNoUpgrade;  // an image the flash cannot hold: asked again and again
        } else if (transferWord != cfg_.transferWord || chunk == 0 || chunk > cfg_.chunkLimit) {
            f.data[1] = UpgradeRenegotiate;  // start again with the device's own values
        } else {
            upgradeSize_ = size;
            agreedChunk_ = chunk;
            image_.assign(size, 0xFF);
            written_.assign(size, false);
            f.data[4] = chunk;
            if (cfg_.multiFrame) {
                upgradeState_ = UpgradeErasing;
                upgradeNext_ = now_ + cfg_.eraseTicks;
            } else {
                upgradeState_ = UpgradeReady;
            }
            f.data[1] = upgradeState_;
        }
        out.push_back(f);
        break;
    }
    case ZU_CODE_UPGRADE_DATA: {
        const uint32_t position = le24(rq, 1);
        const uint32_t count = rq.len - 4u;
        ServoFrame f = reply({code, rq.data[1], rq.data[2], rq.data[3]});
        if (upgradeState_ != UpgradeReady || count > agreedChunk_ || position + count > upgradeSize_) {
            f.data[1] = f.data[2] = f.data[3] = lo(kNoPosition);
        } else {
            std::memcpy(&image_[position], &rq.data[4], count);
            std::fill(written_.begin() + position, written_.begin() + position + count, true);
        }
        out.push_back(f);
        break;
    }
    case ZU_CODE_UPGRADE_FINISH: {
        const uint32_t expected = le32(rq, 1);
        ServoFrame f = reply({code, FinishOk});
        f.len = 6;
        if (upgradeState_ != UpgradeReady) {
            f.data[1] = FinishNoUpgrade;
        } else {
            const uint32_t crc = crc32(image_.data(), image_.size());
            put32(f, 2, crc);
            if (std::find(written_.begin(), written_.end(), false) != written_.end()) {
                f.data[1] = FinishIncomplete;
            } else if (crc != expected) {
                f.data[1] = FinishCrcMismatch;
            } else {
                installed_ = image_;
                upgradeState_ = kNoUpgrade;
                logEvent(LogUpgraded, 0, static_cast<uint16_t>(crc));
            }
        }
        out.push_back(f);
        break;
    }
    default: break;
    }
}

// ---- Device time -------------------------------------------------------------------------------------

void VirtualGripper::step() {
    ++now_;
    if (motion_ != Motion::Moving && motion_ != Motion::Homing) return;
    drive_.setGains({live_.positionPid, live_.speedPid, live_.currentPid});
    const double object = cfg_.objectPosition;
    for (uint32_t c = 0; c < cyclesPerTick_ && drive_.moving(); ++c) {
        const double before = drive_.position();
        drive_.cycle();
        // Closing fingers stop on the object and press it with the force limit.
        if (cfg_.objectPosition >= 0 && before <= object && drive_.position() >= object && drive_.position() > before) {
            drive_.rest(object);
            halt();
            reached_ = false;
            motion_ = Motion::Holding;
            logEvent(LogContact, 0, word(posMilli_ / 1000));
            return;
        }
    }
    posMilli_ = std::llround(drive_.position() * 1000);
    speed_ = static_cast<int32_t>(std::lround(drive_.speed()));
    current_ = static_cast<int32_t>(std::lround(drive_.current()));
    if (!drive_.moving()) {
        halt();
        reached_ = true;
        if (motion_ == Motion::Homing) {
            homed_ = true;
            logEvent(LogHomed, 0, word(posMilli_ / 1000));
        } else {
            logEvent(LogMoveDone, 0, word(posMilli_ / 1000));
        }
        motion_ = Motion::Idle;
    }
}

// Frames of other nodes sharing the bus; what they carry means nothing to this device.
void VirtualGripper::otherTraffic(std::vector<ServoFrame>& out) {
    constexpr uint8_t kAll = OtherClassic | OtherFd | OtherExtended;
    const uint8_t kinds = cfg_.faults.otherKinds & kAll;
    if (!(cfg_.faults.otherPerTick > 0) || kinds == 0) return;
    for (otherDue_ += cfg_.faults.otherPerTick; otherDue_ >= 1; otherDue_ -= 1) {
        while (!(kinds & (1u << otherNext_))) otherNext_ = static_cast<uint8_t>((otherNext_ + 1) % 3);
        const auto kind = static_cast<uint8_t>(1u << otherNext_);
        otherNext_ = static_cast<uint8_t>((otherNext_ + 1) % 3);
        ServoFrame f{};
        if (kind == OtherExtended) {
            f = lastReply_.len != 0 ? lastReply_ : statusFrame(ZU_CODE_MOTION);
            f.id = kExtendedIdFlag | (ZU_REPLY_ID_OFFSET + id_);
            std::fill(f.data + 2, f.data + ZU_FRAME_DATA_SIZE, uint8_t{0});
            std::fill(f.data + 2, f.data + std::max<uint8_t>(f.len, 2), kOtherFill);
        } else {
            f.id = kind == OtherClassic ? kOtherClassicId : kOtherFdId;
            f.len = kind == OtherClassic ? 8 : ZU_FRAME_DATA_SIZE;
            std::fill(f.data, f.data + f.len, kOtherFill);
            f.data[0] = kForeignCode;
        }
        out.push_back(f);
    }
}

std::vector<ServoFrame> VirtualGripper::advance(uint32_t ticks) {
    std::vector<ServoFrame> out;
    for (uint32_t t = 0; t < ticks; ++t) {
        step();
        otherTraffic(out);
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (static_cast<int32_t>(now_ - it->due) >= 0) {
                out.push_back(it->frame);
                it = pending_.erase(it);
            } else {
                ++it;
            }
        }
        if ((upgradeState_ == UpgradeErasing || upgradeState_ == UpgradeErased) &&
            static_cast<int32_t>(now_ - upgradeNext_) >= 0) {
            upgradeState_ = upgradeState_ == UpgradeErasing ? UpgradeErased : UpgradeReady;
            upgradeNext_ = now_ + cfg_.prepareTicks;
            ServoFrame f = reply({ZU_CODE_UPGRADE_START, upgradeState_});
            put16(f, 2, cfg_.transferWord);
            f.data[4] = agreedChunk_;
            f.len = 5;
            out.push_back(f);
        }
        if (live_.updateRate != 0 && static_cast<int32_t>(now_ - nextStatus_) >= 0) {
            out.push_back(statusFrame(ZU_CODE_MOTION));
            nextStatus_ = now_ + std::max<uint32_t>(1, cfg_.ticksPerSecond / live_.updateRate);
        }
        if (forceMode_ != 0 && static_cast<int32_t>(now_ - nextForce_) >= 0) {
            out.push_back(forceFrame());
            nextForce_ = now_ + (forcePeriod_ ? forcePeriod_ : kDefaultForcePeriod);
        }
    }
    return out;
}

}  // namespace zusim
