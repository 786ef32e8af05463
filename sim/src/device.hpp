// SPDX-License-Identifier: Apache-2.0
// Inside the virtual gripper: everything the device holds, the helpers its command handlers share,
// and the handler lists of each command family. Private to sim/src: users of the virtual gripper
// see zugripper_sim.hpp, which shows none of this.
//
//   dispatch.cpp      which request the device answers, its refusal forms, the handler of each code
//   faults.cpp        injected faults and other nodes' traffic
//   status.cpp        the status layout, the force report, the observed current and touch reading
//   motion.cpp        gripper motion and control (enable, homing, stop, moves, curves, lists, reports)
//   drive.cpp         drive tuning, limits and readings (loop gains, protection, encoder, comm mode)
//   calibration.cpp   touch-sensor calibration points and polynomial
//   maintenance.cpp   identity, reset, recovery, bus rates, update rate, motor information, version
//   device_log.cpp    the device log and its upload
//   upgrade.cpp       firmware upgrade
//   virtual_gripper.cpp  power-on, the clock, the public face
#pragma once

#include "zugripper_sim.hpp"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace zusim {

inline uint8_t lo(uint32_t v) { return static_cast<uint8_t>(v & 0xFFu); }
inline uint8_t b1(uint32_t v) { return static_cast<uint8_t>((v >> 8) & 0xFFu); }
inline uint8_t b2(uint32_t v) { return static_cast<uint8_t>((v >> 16) & 0xFFu); }
inline uint8_t b3(uint32_t v) { return static_cast<uint8_t>((v >> 24) & 0xFFu); }

// Little-endian fields of a frame's data, at byte index at.
using zu::wire::le16;
using zu::wire::le24;
using zu::wire::le32;
inline void put16(ServoFrame& f, size_t at, uint32_t v) { zu::wire::writeLe(f.data + at, v, 2); }
inline void put32(ServoFrame& f, size_t at, uint32_t v) { zu::wire::writeLe(f.data + at, v, 4); }

// A signed quantity as the 16-bit two's-complement word the status layout carries.
uint16_t word(int64_t v);

uint64_t splitmix(uint64_t& state);

// Whether data[1] of the code's reply is a success flag (of either sense) rather than data.
bool replyHasFlag(uint8_t code);

// Log events (byte 4 of an entry).
enum LogEvent : uint8_t {
    LogPowerOn = 0x01, LogEnable = 0x10, LogDisable = 0x11, LogHomed = 0x12, LogMoveStart = 0x13,
    LogMoveDone = 0x14, LogContact = 0x15, LogStop = 0x16, LogFault = 0x20, LogFaultCleared = 0x21,
    LogReset = 0x30, LogIdChanged = 0x31, LogSettingsSaved = 0x32, LogRecovered = 0x33, LogUpgraded = 0x40
};

constexpr uint8_t kNoUpgrade = 0xFF;
constexpr uint8_t kDefaultForcePeriod = 10;

// The settings the device keeps three copies of: live, saved (flash) and factory.
struct Settings {
    PidGains positionPid{100, 10, 1}, speedPid{80, 8, 0}, currentPid{50, 5, 0};
    uint16_t protection = 0x0003;
    uint16_t pureCurrent = 0;
    CommMode commMode{{0, 1, 0, 0}};
    uint8_t controlPair[2] = {0, 0};
    uint16_t controlWord = 0;
    uint8_t motionCurve = 0;
    uint16_t encoderRated = 4096;
    uint32_t canNominalRate = 1000000, canDataRate = 5000000, rs485Rate = 115200;
    uint16_t updateRate = 0;
    struct CalPoint {
        bool set = false;
        uint16_t adc = 0, force = 0, tare = 0, position = 0;
        uint8_t weight = 0;
    };
    std::array<CalPoint, 8> points{};
    struct PolyEntry {
        uint8_t second = 0;
        uint8_t bits[4] = {0, 0, 0, 0};
        uint8_t trailer = 0;
    };
    std::array<PolyEntry, 8> poly{};
    uint16_t sensorZero = 0;  // touch ADC reading of the last calibration run
};

// Everything the device holds. Its handlers read and write it directly.
struct Device {
    explicit Device(Config config);

    Config cfg;
    uint8_t id;
    uint32_t now = 0;
    Settings live, saved, factory;
    std::array<uint8_t, 36> serial{};

    // motion: the drive moves the fingers; position, speed and current are read from it each tick
    Drive drive;
    uint32_t cyclesPerTick = 10;
    int64_t posMilli = 0;  // milli-counts
    int64_t targetMilli = 0;
    int32_t speed = 0;           // counts per second, signed
    int32_t windingCurrent = 0;  // mA, while moving or homing
    uint16_t moveSpeed = 0;
    uint16_t forceLimit = 0;
    Motion motion = Motion::Idle;
    bool enabled = false, homed = false, reached = true, brake = false;
    uint8_t fault = NoFault;

    uint8_t forceMode = 0, forcePeriod = 0;
    uint32_t nextStatus = 0, nextForce = 0;

    std::vector<uint8_t> log;
    uint8_t logEnable = 1, logLevel = 0;
    bool uploadOpen = false;
    uint32_t uploadStart = 0;

    uint8_t upgradeState = kNoUpgrade;
    uint32_t upgradeSize = 0;
    uint8_t agreedChunk = 0;
    uint32_t upgradeNext = 0;  // when the next upgrade status frame is due
    std::vector<uint8_t> image, installed;
    std::vector<bool> written;

    uint32_t saves = 0, resets = 0;

    struct Pending {
        uint32_t due;
        ServoFrame frame;
    };
    std::vector<Pending> pending;
    ServoFrame lastReply{};
    double otherDue = 0;     // other nodes' frames owed, fractions carried to the next tick
    uint8_t otherNext = 0;   // the kind bit tried first for the next one
    uint64_t rng;
    uint32_t eligibleReplies = 0, faultsInjected = 0;

    // dispatch.cpp
    std::vector<ServoFrame> handle(const ServoFrame& request);
    bool refusal(const ServoFrame& rq, std::vector<ServoFrame>& out) const;
    // faults.cpp
    double draw();
    struct FaultDraw {
        bool eligible;  // this reply may be faulted (its code, the replies to skip, the most faults)
        bool hit[8];    // in the order of FaultRates
    };
    FaultDraw drawFaults(uint8_t code);
    void applyFaults(uint8_t code, const FaultDraw& faults, bool refused, std::vector<ServoFrame>& out);
    void otherTraffic(std::vector<ServoFrame>& out);
    // status.cpp
    ServoFrame reply(std::initializer_list<uint8_t> data) const;
    ServoFrame statusFrame(uint8_t code) const;
    ServoFrame forceFrame() const;
    uint8_t statusByte() const;
    int32_t current() const;  // mA, what every reading shows
    uint16_t touchAdc() const;
    // motion.cpp
    bool motionBlocked() const;
    void startMove(int32_t target, uint16_t speedLimit, uint16_t force);
    void halt();  // motion ends where the fingers are
    void raiseFault(uint8_t code);
    void step();  // one tick of motion
    // device_log.cpp
    void bootHistory();
    void logEvent(uint8_t event, uint8_t arg, uint16_t value);
    // upgrade.cpp
    void upgradeProgress(std::vector<ServoFrame>& out);
    // virtual_gripper.cpp
    void powerOn();
    std::vector<ServoFrame> advance(uint32_t ticks);
    State state() const;
};

// ---- Command handlers -----------------------------------------------------------------------------

// The answer to one request: the frames the device sends for it, and the replies every code shares.
class Reply {
public:
    Reply(const Device& device, const ServoFrame& request, std::vector<ServoFrame>& frames)
        : d_(device), rq_(request), frames_(frames) {}
    uint8_t code() const { return rq_.data[0]; }
    // Adds {code, bytes...} to the answer; the handler may finish the frame it gets back (bytes
    // further on, its length) until it adds the next one.
    ServoFrame& send(std::initializer_list<uint8_t> bytes);
    ServoFrame& send(const ServoFrame& frame);
    // A flag reply {code, 1} on success, {code, 0} when the device did not do it.
    void flag(bool done) { send({static_cast<uint8_t>(done ? 1 : 0)}); }
    // A 16-bit reading: {code, 1, value}.
    void value(uint16_t v) { send({1, lo(v), b1(v)}); }
    // The code's refusal form (dispatch.cpp).
    void refuse() { d_.refusal(rq_, frames_); }

private:
    const Device& d_;
    const ServoFrame& rq_;
    std::vector<ServoFrame>& frames_;
};

// What the device does with one request of its code, the request at least as long as the code needs.
using Handler = void (*)(Device& d, const ServoFrame& rq, Reply& out);
// How the device says no to a request of its code, for a code with a form of its own (a reason, the
// device's own values, a position); false when the code's reply cannot say no at all. Without
// one, a code whose refusal the protocol table gives as a flag value is refused with that value in
// a frame as long as the code's normal reply, and any other code cannot say no.
using Refuser = bool (*)(const Device& d, const ServoFrame& rq, Reply& out);
struct HandlerRow {
    uint8_t code;
    Handler handler;
    Refuser refuse = nullptr;
};

// Each family file's handlers, one row per code; dispatch.cpp puts them together.
std::span<const HandlerRow> motionHandlers();
std::span<const HandlerRow> driveHandlers();
std::span<const HandlerRow> calibrationHandlers();
std::span<const HandlerRow> maintenanceHandlers();
std::span<const HandlerRow> logHandlers();
std::span<const HandlerRow> upgradeHandlers();

}  // namespace zusim
