// What every subcommand works with: the bus, the device, the timeout, the output, and the virtual
// gripper when the tool runs against it.
#pragma once

#include "args.hpp"
#include "report.hpp"
#include "value.hpp"

#include <ZuGripperLib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zucli {

class SimBackend;

struct Context {
    ServoBus* bus = nullptr;
    uint8_t device = 5;
    uint16_t timeout = 100;  // ticks = milliseconds
    bool json = false;
    bool quiet = false;  // no progress output
    std::string transport;
    SimBackend* sim = nullptr;  // null on a real bus

    // Throws CommandFailure unless result is 0; attempted says what the call was for, as in
    // "reading the firmware version".
    void check(uint8_t result, const std::string& attempted) const { checkWithin(result, attempted, timeout); }
    // The same, for a call made with another timeout than the common one.
    void checkWithin(uint8_t result, const std::string& attempted, uint16_t timeoutMs) const;
    // The command's result: "label: value" lines, or one JSON object per call with --json.
    void print(const Value& record) const;
    // A line for people on stderr (progress, hints); nothing with --json or --quiet.
    void note(const std::string& line) const;
};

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
int runServe(Context&, const Args&);

// Shared by status, move and demo: a decoded motion status as people and scripts read it.
Value statusValue(const MotionStatus& status);
// One line of it, for the live views.
std::string statusLine(const MotionStatus& status);
// The motion status now (a motion command in query mode).
MotionStatus queryStatus(Context& ctx);
// Follows a motion until it ends and returns its last status; fails on a device fault or when the
// motion outlasts limitMs.
MotionStatus followMotion(Context& ctx, const std::string& what, uint64_t limitMs);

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
