// SPDX-License-Identifier: Apache-2.0
// The virtual gripper: the device side of the protocol, for development and tests without hardware.
//
//   zusim::VirtualGripper dev;                    // device 5, see Config
//   auto replies = dev.handle(request);           // the frames the device sends for one request
//   auto frames  = dev.advance(10);               // 10 ticks of device time: motion, periodic status,
//                                                 // delayed replies, upgrade progress
//
// Two ways to put it behind a ServoBus:
//   zusim::Loopback loop(dev);  loop.start();     // threads: receive thread + tick thread (1 ms ticks)
//   ZuGripper_GetEncoderNow(loop.bus(), 5, &v, 100);
//
//   zusim::SyncLink link(dev);                    // no threads: each request is answered from inside
//   ZuGripper_GetEncoderNow(link.bus(), 5, &v, 100);   // the send call; link.advance(n) moves time
//
//   auto samples = zusim::simulateStep(run);      // the drive alone (motor, fingers, three loops): the
//                                                 // step response a move gives with the gains in run
//
// The model is deterministic: it sees no wall time, only the ticks it is given, and its faults come
// from a seeded generator. What every device-defined field means (units, states, error codes) is
// described in docs/virtual-gripper.md.
#pragma once

#include <ZuGripperLib.h>
#include <wire.hpp>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <protocol_table.hpp>

namespace zusim {

// CRC-32 (IEEE 802.3, reflected, polynomial 0xEDB88320, initial and final XOR 0xFFFFFFFF): the value
// the device checks a firmware image against and reports over its log upload.
uint32_t crc32(const uint8_t* data, size_t size, uint32_t crc = 0);

// ---- What a CAN FD bus does to a frame -----------------------------------------------------------

// The lengths a CAN FD frame carries and the padding to them (wire.hpp): the links deliver every
// frame as a bus would.
using zu::wire::canFdLength;
using zu::wire::padToCanFd;

// Set in ServoFrame::id for a 29-bit identifier, as SocketCAN marks one (CAN_EFF_FLAG). The
// library compares all 32 bits, so 0x80000105 is never device 5's reply 0x105.
inline constexpr uint32_t kExtendedIdFlag = zu::wire::kExtendedFlag;

// ---- Fault injection ----------------------------------------------------------------------------

// Each rate is the probability (0..1) that a reply suffers that fault. Every rate is drawn for every
// reply, in the order of the fields, so one seed always gives the same sequence of faults.
struct FaultRates {
    double refuse = 0;       // the device refuses instead of acting, in the code's refusal form (codes
                             // whose reply cannot say no are not hit)
    double drop = 0;         // the device acts but its reply is lost
    double late = 0;         // the reply comes lateTicks ticks later (through advance)
    double duplicate = 0;    // the reply frames are sent twice
    double corruptCode = 0;  // data[0] of the first reply frame has bit 7 flipped
    double corruptFlag = 0;  // data[1] of the first reply frame has bit 0 flipped, where it is a success flag
    double foreign = 0;      // foreignCount frames of another node are sent before the reply
    double wrongId = 0;      // the reply comes from 0x100 + (id ^ 1)
};

// The kinds of other nodes' frames (FaultConfig::otherKinds), sent in turn.
enum OtherKind : uint8_t {
    OtherClassic = 0x1,   // 8 bytes from kOtherClassicId
    OtherFd = 0x2,        // 64 bytes from kOtherFdId
    OtherExtended = 0x4,  // from kExtendedIdFlag | (0x100 + id): the device's reply identifier as a
                          // 29-bit one, carrying a well-formed copy of the device's last reply
                          // (code, success flag, length) whose other bytes are kOtherFill
};

struct FaultConfig {
    FaultRates rates;
    uint64_t seed = 1;
    uint32_t lateTicks = 50;
    uint16_t foreignCount = 1;     // 255 or more ages out the waiting hook
    uint8_t onlyCode = 0;          // 0: faults hit replies of every code; else only this code
    uint32_t skipReplies = 0;      // the first skipReplies eligible replies pass untouched
    uint32_t maxFaults = UINT32_MAX;  // after this many faulted replies, no more faults
    // Other nodes' traffic on the device's clock, whatever the host does: otherPerTick frames per
    // tick on average (0.25: one every fourth tick; 3: three each tick), of the kinds in otherKinds
    // taken in turn. Deterministic: no draw from the fault generator.
    double otherPerTick = 0;
    uint8_t otherKinds = OtherClassic | OtherFd | OtherExtended;
};

// The node identifier the foreign frames come from, and their code.
constexpr uint32_t kForeignId = 0x7E0;
constexpr uint8_t kForeignCode = 0x00;
// Where the other nodes' traffic of FaultConfig::otherPerTick comes from, and the byte that fills it.
constexpr uint32_t kOtherClassicId = 0x7E1;
constexpr uint32_t kOtherFdId = 0x7E2;
constexpr uint8_t kOtherFill = 0xE5;

// ---- The drive: motor, fingers and the three loops ----------------------------------------------

// The gains of the three cascaded loops, as 0xA4..0xA6 write them and 0xA1..0xA3 read them back.
struct DriveGains {
    PidGains position{100, 10, 1};
    PidGains speed{80, 8, 0};
    PidGains current{50, 5, 0};
};

// The motor and the fingers under the drive's cascaded loops, integrated in control cycles of
// kCycleSeconds: the position loop turns the position error into a speed command (limited to the
// move's speed), the speed loop turns the speed error into a current command (limited to the
// move's force limit), and the current loop drives the winding. What each gain word does, the
// equations and the constants are in docs/virtual-gripper.md ("The drive"). A move ends when the
// fingers are within kInPositionCounts of the target at under kInPositionSpeed: they are then put
// exactly on the target and the loops rest.
class Drive {
public:
    static constexpr double kCycleSeconds = 1e-4;        // one control cycle: 10 kHz
    static constexpr double kAccelPerMilliamp = 1000;    // counts/s^2 per mA of winding current
    static constexpr double kFrictionCurrent = 100;      // mA: Coulomb friction, also what starts a move
    static constexpr double kViscousSpeed = 50;          // counts/s per mA of viscous friction
    static constexpr double kWindingSeconds = 0.002;     // electrical time constant of the winding
    static constexpr double kMaxEffort = 4000;           // mA the current loop can drive at most
    static constexpr double kInPositionCounts = 1;
    static constexpr double kInPositionSpeed = 50;       // counts/s

    Drive() : Drive(DriveGains{}, 10000) {}
    Drive(const DriveGains& gains, double stroke);
    void setGains(const DriveGains& gains) { gains_ = gains; }
    const DriveGains& gains() const { return gains_; }

    // At rest at position (clamped to the stroke), loops reset.
    void rest(double position);
    // Starts or redirects a move: target in counts (clamped to the stroke), speedLimit in counts/s,
    // currentLimit in mA. A move under way keeps its speed and current.
    void moveTo(double target, double speedLimit, double currentLimit);
    // One control cycle. Does nothing at rest.
    void cycle();

    bool moving() const { return moving_; }
    double position() const { return x_; }  // counts
    double speed() const { return v_; }     // counts/s
    double current() const { return i_; }   // mA
    double target() const { return target_; }

private:
    DriveGains gains_;
    double stroke_;
    bool moving_ = false;
    double target_ = 0, speedLimit_ = 0, currentLimit_ = 0;
    double x_ = 0, v_ = 0, i_ = 0;
    double positionSum_ = 0, speedSum_ = 0, currentSum_ = 0;  // the loops' integrals
    double lastSpeed_ = 0, lastCurrentError_ = 0;
};

// A step of the drive alone, as the device runs it for a motion command (0xCF move) issued at rest.
struct StepRun {
    DriveGains gains;
    double from = 5000, to = 6000;  // counts
    double speedLimit = 5000;       // counts/s (the move's speed)
    double currentLimit = 500;      // mA (the move's force limit)
    double stroke = 10000;          // counts: the fingers travel 0..stroke
    double duration = 1.0;          // seconds
    double sampleEvery = 0.001;     // seconds: one device tick at the default 1000 ticks per second
};
struct StepSample {
    double seconds, position, speed, current;
};
// Samples at sampleEvery, 2*sampleEvery, ... up to duration (position, speed and current after
// that much time; current 0 once the move has ended).
std::vector<StepSample> simulateStep(const StepRun& run);

// The figures of a step response: rise time from 10 % to 90 % of the step, overshoot past the
// target in percent of the step, settling time from the start until the position stays within
// band (a fraction of the step) of the target. -1 where the samples never get there.
struct StepFigures {
    double riseSeconds = -1;
    double overshootPercent = 0;
    double settlingSeconds = -1;
};
StepFigures stepFigures(const std::vector<StepSample>& samples, double from, double to, double band = 0.02);

// ---- The model -----------------------------------------------------------------------------------

struct Config {
    uint8_t id = 5;
    // true: the version comes in segments and the upgrade start reports its progress in later
    // status frames, as a real device does. false: every request is answered by one frame at once
    // (version in one segment, upgrade start answered with state 5) — what SyncLink needs.
    bool multiFrame = true;
    uint32_t ticksPerSecond = 1000;  // device time of one tick; speeds are counts per second
    uint16_t encoderLimit = 10000;   // stroke in encoder counts: 0 fully open .. limit fully closed
    uint16_t encoderRated = 4096;    // encoder counts per motor revolution (0xAD, 0xAE)
    int32_t startPosition = 5000;    // where the fingers are at power-on
    int32_t objectPosition = -1;     // where closing fingers meet an object; -1: no object
    uint16_t defaultSpeed = 5000;    // counts per second when a motion command gives speed 0
    uint16_t maxSpeed = 20000;       // commanded speeds are capped here; motion lists use percent of it
    uint16_t homingSpeed = 5000;
    uint16_t defaultForce = 500;     // force limit (mA of motor current) when a motion gives 0
    uint16_t updateRate = 0;         // periodic status frames per second (0xEE); 0: none
    std::string version = "ZuGripper FW 3.2.1 virtual";
    // Bytes per version segment, 1..62. With 6 a segment frame is 8 bytes long, a valid CAN FD
    // length: padding on a real bus never changes the size the library places the segment by.
    uint8_t versionSegmentSize = 6;
    std::string serial = "ZG-VIRTUAL-0000000000000000000000001";  // 36 bytes, padded with 0
    uint16_t transferWord = 0x0400;  // the device's own transfer word (flash page size)
    uint8_t chunkLimit = 48;         // the device's own largest upgrade chunk
    uint32_t imageCapacity = 1u << 20;
    uint32_t eraseTicks = 5;         // state 2 -> 3
    uint32_t prepareTicks = 5;       // state 3 -> 5
    uint32_t idChangeKey = 0;        // the word 0xE9 must carry
    uint32_t logCapacity = 4096;     // bytes; entries are 8 bytes
    uint32_t bootLogEntries = 16;    // generated entries present at power-on
    uint64_t logSeed = 7;
    FaultConfig faults;
};

// Motion states, the high nibble of every status byte (Idle, Moving, Holding, Homing, Fault, Braked).
using Motion = zu::protocol::MotionState;

// Status flags, the low nibble of every status byte.
enum StatusFlag : uint8_t {
    Enabled = zu::protocol::kFlagEnabled,
    Homed = zu::protocol::kFlagHomed,
    TargetReached = zu::protocol::kFlagTargetReached,
    FaultPending = zu::protocol::kFlagFaultPending,
};

// Fault codes (0xA0 and status extra byte, log entries).
enum FaultCode : uint8_t { NoFault = 0, FaultTargetOutOfStroke = 0x02, FaultInjected = 0x7F };

// Motion modes, byte0 of the motion command.
enum MotionMode : uint8_t { ModeQuery = 0, ModeMove = 1 };

// Upgrade states reported in 0xF1 frames.
enum UpgradeState : uint8_t {
    UpgradeRenegotiate = zu::protocol::kUpgradeStartAgain,
    UpgradeErasing = zu::protocol::kUpgradeErasing,
    UpgradeErased = zu::protocol::kUpgradeErased,
    UpgradeReady = zu::protocol::kUpgradeReady,
};

// Finish status codes (0xF3 data[1]); FinishRefused is the injected refusal.
enum FinishCode : uint8_t {
    FinishOk = 0,
    FinishCrcMismatch = zu::protocol::kFinishCrcMismatch,
    FinishIncomplete = zu::protocol::kFinishIncomplete,
    FinishNoUpgrade = zu::protocol::kFinishNoUpgrade,
    FinishRefused = 0xFF,
};

// Everything the device holds, for inspection.
struct State {
    uint8_t id;
    Motion motion;
    uint8_t flags;          // StatusFlag bits
    uint8_t fault;          // FaultCode
    int32_t position;       // counts
    int32_t target;         // counts
    int32_t speed;          // counts per second, negative while opening
    int32_t current;        // mA
    uint16_t forceLimit;    // mA
    bool brakeEngaged;
    PidGains positionPid, speedPid, currentPid;
    uint16_t protection;
    uint16_t pureCurrent;
    CommMode commMode;
    uint8_t controlPair[2];
    uint16_t controlWord;
    uint8_t motionCurve;
    uint16_t encoderRated;
    uint8_t forceReportMode, forceReportPeriod;
    uint32_t canNominalRate, canDataRate, rs485Rate;
    uint16_t updateRate;
    std::array<uint8_t, 36> serial;
    uint8_t logEnable, logLevel;
    uint8_t upgradeState;   // UpgradeState, 0xFF when no upgrade is in progress
    uint32_t settingsSaves;
    uint32_t resets;
};

struct Device;  // what the device holds (sim/src/device.hpp)

// One device. Not thread-safe: calls are made one at a time (the links below serialise them).
// Copies are independent devices in the same state.
class VirtualGripper {
public:
    VirtualGripper() : VirtualGripper(Config{}) {}
    explicit VirtualGripper(Config config);
    ~VirtualGripper();
    VirtualGripper(const VirtualGripper& other);
    VirtualGripper& operator=(const VirtualGripper& other);

    // The frames the device sends now in answer to one frame on the bus. A frame for another
    // identifier, of unknown code or of len 0 gets none.
    std::vector<ServoFrame> handle(const ServoFrame& request);
    // Moves device time on by ticks; returns what the device sends meanwhile, in order.
    std::vector<ServoFrame> advance(uint32_t ticks);

    uint8_t id() const;
    uint32_t now() const;
    State state() const;
    const std::vector<uint8_t>& log() const;
    // The image of the last upgrade that finished with status 0, and the one being received.
    const std::vector<uint8_t>& installedImage() const;
    const std::vector<uint8_t>& receivedImage() const;
    const Config& config() const;

    void setObjectPosition(int32_t position);
    void setFaults(const FaultConfig& faults);
    void setMultiFrame(bool on);
    // Raises a fault as the drive would on a hardware error: motion stops until 0xA7 clears it.
    void raiseFault(uint8_t code);

    // How many replies have been faulted so far.
    uint32_t faultsInjected() const;

private:
    std::unique_ptr<Device> d_;
};

// ---- Attaching the model to a ServoBus -------------------------------------------------------------

enum class Direction : uint8_t { Sent, Received };
// Sees every frame the library sent (Sent, on the command thread) and every frame handed to the
// receive entry (Received, on the receive thread), before it goes on.
using Tap = std::function<void(Direction, const ServoFrame&)>;

struct BusOptions {
    uint16_t hookCapacity = 4;
    uint16_t listenCapacity = 4;
    uint16_t tickModulus = zu::protocol::kTickModulus;
};

// Most Loopback and SyncLink objects that can be started at the same time in one process: the send
// function has no context argument, so each live link takes one of a fixed set of send functions.
constexpr size_t kMaxLinks = 64;

// In-process transport with threads: a ServoBus whose send function hands each request to the
// devices, a receive thread that feeds their replies and spontaneous frames to the receive entry,
// and a tick thread that advances the bus's 16-bit counter and the devices' clock together.
class Loopback {
public:
    struct Options {
        BusOptions bus;
        // Wall time of one tick; zero stops the tick thread: time then moves only by advance().
        std::chrono::microseconds tickPeriod{1000};
        // Ignored. Frames follow one another as the devices send them, as on a bus: a command that
        // waits for several frames takes them as they come. Kept for callers that still set it.
        std::chrono::milliseconds followUpWait{200};
    };

    explicit Loopback(VirtualGripper& device) : Loopback(device, Options{}) {}
    Loopback(VirtualGripper& device, Options options);
    ~Loopback();
    Loopback(const Loopback&) = delete;
    Loopback& operator=(const Loopback&) = delete;

    // Another device on the same bus (before start). Each request reaches every device.
    void attach(VirtualGripper& device);
    void setTap(Tap tap);  // before start

    // Sets up the bus (ZuGripper_BusInit) and starts both threads. False when kMaxLinks links are
    // live already, the bus cannot be set up, or it is already running.
    bool start();
    // Stops both threads (no receive call runs once it returns), then ZuGripper_BusDeInit.
    void stop();
    bool running() const { return running_; }

    ServoBus* bus() { return &bus_; }
    uint16_t ticks() const;
    // Moves bus counter and device clocks on by ticks from the calling thread (any tick period).
    void advance(uint32_t ticks);
    // Runs fn on each device while no frame is being handled.
    void withDevices(const std::function<void(VirtualGripper&)>& fn);

private:
    int8_t onSend(const ServoFrame& f);
    void enqueue(const std::vector<ServoFrame>& frames);
    void tickLoop();
    void receiveLoop();
    void tickOnce(uint32_t n);
    friend struct LinkAccess;

    std::vector<VirtualGripper*> devices_;
    Options opt_;
    Tap tap_;
    ServoBus bus_{};
    uint16_t counter_ = 0;
    SendFrameFn send_ = nullptr;  // this link's own while it is live
    bool running_ = false;

    std::mutex deviceMutex_;
    std::mutex queueMutex_;
    std::condition_variable queueCv_;
    std::condition_variable tickCv_;
    std::deque<ServoFrame> queue_;
    bool stopping_ = false;
    std::thread tickThread_, rxThread_;
};

// The device behind a ServoBus without threads: the send function hands the request to the devices
// and feeds their replies through the receive entry before it returns. A request that leaves a hook
// armed without an answer (no reply, a fault, a frame nobody waits for) runs the bus clock out, so
// the waiting command ends with its timeout at once instead of spinning. Sets the devices to answer
// with one frame per request (Config::multiFrame false): a command that waits for several frames
// cannot be served without a second thread.
class SyncLink {
public:
    explicit SyncLink(VirtualGripper& device) : SyncLink(device, BusOptions{}) {}
    SyncLink(VirtualGripper& device, BusOptions options);
    ~SyncLink();
    SyncLink(const SyncLink&) = delete;
    SyncLink& operator=(const SyncLink&) = delete;

    // False when kMaxLinks links were live already or ZuGripper_BusInit failed; bus() is then
    // unusable.
    bool ok() const { return send_ != nullptr; }
    void attach(VirtualGripper& device);
    void setTap(Tap tap);
    ServoBus* bus() { return &bus_; }
    uint16_t ticks() const { return counter_; }
    // Moves the bus counter and the device clocks on by ticks, feeding what the devices send
    // meanwhile (periodic status, late replies, upgrade progress) through the receive entry.
    void advance(uint32_t ticks);

private:
    int8_t onSend(const ServoFrame& f);
    void feed(const std::vector<ServoFrame>& frames);
    friend struct LinkAccess;

    std::vector<VirtualGripper*> devices_;
    Tap tap_;
    ServoBus bus_{};
    uint16_t counter_ = 0;
    SendFrameFn send_ = nullptr;  // this link's own while it is live
};

}  // namespace zusim
