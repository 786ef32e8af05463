// SPDX-License-Identifier: Apache-2.0
// What every subcommand works with: the bus, the device, the timeout, the output, and the virtual
// gripper when the tool runs against it.
#pragma once

#include "args.hpp"
#include "report.hpp"
#include "status_text.hpp"
#include "value.hpp"

#include <ZuGripperLib.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zucli {

class BusLink;
class SimBackend;

struct Context {
    ServoBus* bus = nullptr;
    uint8_t device = 5;
    uint16_t timeout = 100;  // ticks = milliseconds
    bool json = false;
    bool quiet = false;  // no progress output
    std::string transport;
    SimBackend* sim = nullptr;  // null on a real bus
    const BusLink* link = nullptr;  // what the transport knows of a failure; may be null

    // The whole command line is checked before the first frame goes out: every handler first runs
    // with checking set and no bus, reads and checks all its arguments, and returns at
    // checking() before it calls the library.
    bool checkingOnly = false;
    bool checking() const { return checkingOnly; }
    // What the checked commands will change that decides how the device is reached, asked before
    // anything is sent on a real interface (unless --yes).
    std::vector<std::string> confirmations;
    // Identifiers the checked commands address besides the first (an identifier change), and
    // whether one listens to the whole bus (a scan): the receive filter of a real interface.
    std::vector<uint8_t> alsoAddressed;
    bool wholeBus = false;
    void needConfirmation(const std::string& change) {
        if (checkingOnly) confirmations.push_back(change);
    }
    // The status update rate the device has, when this run set it; the device offers no way to
    // read it back.
    std::optional<uint16_t> updateRate;

    // Throws CommandFailure unless result is 0; attempted says what the call was for, as in
    // "reading the firmware version".
    void check(uint8_t result, const std::string& attempted) const { checkWithin(result, attempted, timeout); }
    // The same, for a call made with another timeout than the common one.
    void checkWithin(uint8_t result, const std::string& attempted, uint16_t timeoutMs) const;
    // The command's result: "label: value" lines, or one JSON object per call with --json.
    void print(const Value& record) const;
    // A line for people on stderr (progress, hints); nothing with --json or --quiet.
    void note(const std::string& line) const;
    // The command's result on stderr, when stdout carries its data (a dump to "-"); nothing with --quiet.
    void noteRecord(const Value& record) const;
    // How many commands the command line joins with '+'.
    size_t parts = 1;
};

// A value the command sends in field of code's request, checked against what the device takes
// there (the protocol table), narrowed to only when the command sends some of those values alone:
// a usage error naming the accepted values otherwise.
uint64_t requestOption(const Args& args, const std::string& option, uint8_t code, const std::string& field, uint64_t fallback,
                       const std::vector<uint32_t>& only = {});
uint64_t requestArgument(const Args& args, size_t i, const char* what, uint8_t code, const std::string& field);

// While checking: the command writes what (a log, a settings file) to standard output, which must
// then carry nothing else, and be no terminal when what is binary; a usage error otherwise.
void claimStandardOutput(const Context& ctx, const Args& args, const std::string& what, bool binary);

// Command handlers, one per subcommand.
int runInfo(Context&, const Args&);
int runStatus(Context&, const Args&);
int runEnable(Context&, const Args&);
int runDisable(Context&, const Args&);
int runHome(Context&, const Args&);
int runMove(Context&, const Args&);
int runStop(Context&, const Args&);
int runBrakeRelease(Context&, const Args&);
int runClearFault(Context&, const Args&);
int runPidGet(Context&, const Args&);
int runPidSet(Context&, const Args&);
int runProtectionGet(Context&, const Args&);
int runProtectionSet(Context&, const Args&);
int runCommModeGet(Context&, const Args&);
int runCommModeSet(Context&, const Args&);
int runCalibrateRun(Context&, const Args&);
int runCalibrateAdc(Context&, const Args&);
int runCalibratePointsGet(Context&, const Args&);
int runCalibratePointsSet(Context&, const Args&);
int runCalibratePolynomialGet(Context&, const Args&);
int runCalibratePolynomialSet(Context&, const Args&);
int runLogDump(Context&, const Args&);
int runLogClear(Context&, const Args&);
int runUpgrade(Context&, const Args&);
int runSetId(Context&, const Args&);
int runSetRate(Context&, const Args&);
int runReset(Context&, const Args&);
int runDemo(Context&, const Args&);
int runSave(Context&, const Args&);
int runScan(Context&, const Args&);
int runDecode(Context&, const Args&);
int runMonitor(Context&, const Args&);
int runPidStep(Context&, const Args&);
int runConfigDump(Context&, const Args&);
int runConfigDiff(Context&, const Args&);
int runConfigRestore(Context&, const Args&);

// The device's periodic status frames as they come, taken by a listener; one stream at a time.
class StatusStream {
public:
    explicit StatusStream(Context& ctx);
    ~StatusStream();
    StatusStream(const StatusStream&) = delete;
    StatusStream& operator=(const StatusStream&) = delete;
    // The next status frame within ms milliseconds and when it arrived; false when none came.
    bool next(MotionStatus& status, std::chrono::steady_clock::time_point& at, unsigned ms);

private:
    Context& ctx_;
    ServoFrame expect_{};  // the listener's frame storage, alive as long as the listener
};

// The device's status update rate as its periodic frames show it, watched for at most windowMs:
// rate 0 when none came, the rate they came at (by the device's clock where it runs), or nothing
// when a single frame came (a stream too slow to time in the window).
struct StreamRate {
    std::optional<uint16_t> rate;
    unsigned frames = 0;
};
StreamRate observeUpdateRate(Context& ctx, unsigned windowMs);
// How long a live view watches the stream for the rate to put back.
inline constexpr unsigned kRateObservationMs = 300;

// Sets the status update rate for the time of a live view and puts it back at the end: to the
// rate this run set before, or else to the rate the device was seen streaming at (0 when it sent
// none); only a stream too slow to time leaves the tool not knowing, and it says so.
class UpdateRateScope {
public:
    UpdateRateScope(Context& ctx, uint16_t rate);
    ~UpdateRateScope();
    // Restores now; a line for people says what was restored. Safe to call twice.
    void restore();
    UpdateRateScope(const UpdateRateScope&) = delete;
    UpdateRateScope& operator=(const UpdateRateScope&) = delete;

private:
    Context& ctx_;
    std::optional<uint16_t> previous_;
    bool observed_ = false;  // previous_ was read off the stream
    bool active_ = false;
};

// Keeps the device's own periodic status frames from crowding out a slow reply (an upgrade start
// that erases flash, homing): a wait gives up after 255 other frames of the device, which a 1 kHz
// stream sends in a quarter of a second. When the stream (at the rate this run set, or as seen on
// the bus) would send that many within timeoutMs, it is paused for the life of this object and put
// back afterwards, on every way out; slower streams are left alone.
class QuietStream {
public:
    QuietStream(Context& ctx, unsigned timeoutMs, const std::string& what);
    QuietStream(const QuietStream&) = delete;
    QuietStream& operator=(const QuietStream&) = delete;
    // Frames of the device a wait can take without a worry: below the 255 that end it, with room
    // for other frames of the device.
    static constexpr unsigned kSafeFrames = 200;

private:
    std::optional<UpdateRateScope> pause_;
};
int runServe(Context&, const Args&);

// The motion status now (a motion command in query mode).
MotionStatus queryStatus(Context& ctx);
// Follows a motion until it ends and returns its last status; fails on a device fault or when the
// motion outlasts limitMs.
// Interrupted, it sends stop and reports it with the last status (an Interruption).
MotionStatus followMotion(Context& ctx, const std::string& what, uint64_t limitMs);
// Sends stop after an interrupt and throws the Interruption that says what was sent and the last
// status the device reported.
[[noreturn]] void stopAfterInterrupt(Context& ctx, const std::string& what, const MotionStatus* last);
// Why the device does not carry out a motion, from its status (an exit-7 failure), or nothing.
void requireReady(const Context& ctx, const MotionStatus& s, const std::string& what);

// Persist and apply: the device stores its live settings; the device's own word of the reply.
// Fails when the reply's flag says they were not stored.
unsigned saveSettings(Context& ctx);

// The pieces of info, upgrade and log dump that the demo runs too.
Value readInfo(Context& ctx);
struct UpgradeOptions {
    unsigned retries = 3;
    uint8_t chunk = ZU_UPGRADE_MAX_CHUNK;
    uint16_t startTimeout = 2000;
};
Value upgradeImage(Context& ctx, const std::vector<uint8_t>& image, const std::string& name, const UpgradeOptions& options);
Value dumpLog(Context& ctx, const std::string& path, unsigned retries, bool verify);

}  // namespace zucli
