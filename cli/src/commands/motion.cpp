// SPDX-License-Identifier: Apache-2.0
// Motion and status: enable, homing, the motion command, stop and brake, the status snapshot and
// the live view.
#include "commands/motion.hpp"

#include "commands/command.hpp"
#include "commands/live.hpp"
#include "interrupt.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <optional>
#include <thread>

namespace zucli {

namespace {

bool inMotion(const MotionStatus& s) {
    return s.statusHigh == static_cast<uint8_t>(MotionState::Moving) || s.statusHigh == static_cast<uint8_t>(MotionState::Homing);
}

}  // namespace

// A motion the device did not carry out shows in its status: motion disabled, brake engaged, or a
// fault pending (a target outside the stroke raises one).
void requireReady(const Context& ctx, const MotionStatus& s, const std::string& what) {
    const std::string dev = "device " + std::to_string(ctx.device);
    if (s.statusLow & kFlagFaultPending || s.statusHigh == static_cast<uint8_t>(MotionState::Fault)) {
        char code[8];
        std::snprintf(code, sizeof code, "0x%02X", s.extra[4]);
        throw ToolFailure(ExitDeviceState, what,
                          dev + " reports fault " + code + (s.extra[4] == 0x02 ? " (target outside the stroke)" : "") +
                              "; clear it with clear-fault");
    }
    if (s.statusHigh == static_cast<uint8_t>(MotionState::Braked))
        throw ToolFailure(ExitDeviceState, what, dev + " has its brake engaged; release it with brake-release");
    if (!(s.statusLow & kFlagEnabled))
        throw ToolFailure(ExitDeviceState, what, dev + " has motion disabled; enable it first (zugripper enable + ...)");
}

namespace {

bool showsTarget(const MotionStatus& s, uint16_t target) {
    // A status without its extra bytes (a reply shorter than 24 bytes: all of them zero) does not say.
    return extra16(s, 0) == target || std::all_of(std::begin(s.extra), std::end(s.extra), [](uint8_t b) { return b == 0; });
}

// The status that answers a move shows the move taken: its target is the new one. A device that
// left its target where it was did not take the move. A periodic status frame sent just before
// the device took the move shares the move's code and may stand in for its reply: the status is
// asked for once more before the move counts as not taken.
void requireTaken(Context& ctx, MotionStatus& s, uint16_t target, const std::string& what) {
    if (showsTarget(s, target)) return;
    s = queryStatus(ctx);
    if (showsTarget(s, target)) return;
    throw ToolFailure(ExitDeviceState, what,
                      "device " + std::to_string(ctx.device) + " did not take the move: its status answers with target " +
                          std::to_string(extra16(s, 0)) + ", not " + std::to_string(target) + " (" + statusLine(s) +
                          "); check its state with 'zugripper status'");
}

// A followed move has ended where the device says it arrived: on its target, or holding an object
// it closed on. Anything else (stopped on the way) is no finished move.
void requireArrived(const Context& ctx, const MotionStatus& s, uint16_t target, const std::string& what) {
    if (s.statusHigh == static_cast<uint8_t>(MotionState::Holding)) return;
    if (s.statusLow & kFlagTargetReached && showsTarget(s, target)) return;
    throw ToolFailure(ExitDeviceState, what,
                      "the motion of device " + std::to_string(ctx.device) + " ended without reaching " + std::to_string(target) +
                          " (" + statusLine(s) + "); something stopped it: see 'zugripper status'");
}

}  // namespace

MotionStatus queryStatus(Context& ctx) {
    MotionCommand q{};
    q.byte0 = kModeQuery;
    MotionStatus s{};
    ctx.check(ZuGripper_MotionControl(ctx.bus, ctx.device, &q, &s, ctx.timeout), "querying the motion status");
    return s;
}

void stopAfterInterrupt(Context& ctx, const std::string& what, const MotionStatus* last) {
    const std::string dev = "device " + std::to_string(ctx.device);
    const uint8_t result = ZuGripper_Stop(ctx.bus, ctx.device, 0, ctx.timeout);
    std::string message;
    if (result == ZU_RESULT_OK) {
        message = "sent stop (0xCC 0) to " + dev + ", which confirmed it";
        // The status after the stop, when the device still answers; else the last one seen.
        MotionCommand q{};
        MotionStatus after{};
        if (ZuGripper_MotionControl(ctx.bus, ctx.device, &q, &after, ctx.timeout) == ZU_RESULT_OK)
            message += "; status now: " + statusLine(after);
        else if (last)
            message += "; last status: " + statusLine(*last);
    } else {
        message = "sent stop (0xCC 0) to " + dev + ", but " + describeResult(result, ctx.device, ctx.timeout, ctx.transport) +
                  ": the motion may go on; stop it with 'zugripper stop' or at the device";
        if (last) message += "; last status: " + statusLine(*last);
    }
    throw Interruption(what, message);
}

// Follows the motion by querying until it ends: a line per change for people, the final status
// as the result. Fails when the device reports a fault or the motion outlasts the limit; an
// interrupt stops the motion.
MotionStatus followMotion(Context& ctx, const std::string& what, uint64_t limitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    std::string last;
    MotionStatus s{};
    bool seen = false;
    for (;;) {
        if (interrupted()) stopAfterInterrupt(ctx, what, seen ? &s : nullptr);
        s = queryStatus(ctx);
        seen = true;
        const std::string line = statusLine(s);
        if (line != last) ctx.note("  " + line);
        last = line;
        if (!inMotion(s)) {
            requireReady(ctx, s, what);
            return s;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // The person asked to wait for this motion: one that outlasts its limit is stopped too.
            const uint8_t stopped = ZuGripper_Stop(ctx.bus, ctx.device, 0, ctx.timeout);
            throw ToolFailure(ExitUnfinished, what,
                              "the motion did not end within " + std::to_string(limitMs) + " ms; " +
                                  (stopped == ZU_RESULT_OK ? "sent stop (0xCC 0), which device " + std::to_string(ctx.device) +
                                                                 " confirmed"
                                                           : "stop (0xCC 0) was not confirmed: stop the device") +
                                  "; last status: " + line);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// ---- The commands ------------------------------------------------------------------------------

namespace {

// How long --wait follows a motion at most.
OptionSpec waitLimitOption() {
    return numberOption("wait-limit", "MS", "with --wait: give up after MS milliseconds", 0, 600000, Default{kWaitLimitMs});
}

uint64_t waitLimit(const Args& args) {
    const uint64_t limit = args.number("wait-limit");
    if (args.has("wait-limit") && !args.has("wait")) args.fail("--wait-limit needs --wait");
    return limit;
}

int runEnable(Context& ctx, const NoValues&) {
    ctx.check(ZuGripper_SetMotionEnable(ctx.bus, ctx.device, 1, ctx.timeout), "enabling motion");
    return done(ctx, "motion enabled");
}

int runDisable(Context& ctx, const NoValues&) {
    ctx.check(ZuGripper_SetMotionEnable(ctx.bus, ctx.device, 0, ctx.timeout), "disabling motion");
    return done(ctx, "motion disabled");
}

struct Move {
    MotionCommand cmd{};
    bool wait = false;
    uint64_t limit = 0;
};

Move parseMove(const Args& args) {
    Move m;
    m.cmd.byte0 = static_cast<uint8_t>(args.number("mode"));
    m.cmd.word1 = static_cast<uint16_t>(args.unsignedAt(0, "POSITION", 0xFFFF));
    m.cmd.word2 = static_cast<uint16_t>(args.number("speed"));
    m.cmd.word3 = static_cast<uint16_t>(args.number("force"));
    m.limit = waitLimit(args);
    m.wait = args.has("wait");
    return m;
}

int runMove(Context& ctx, const Move& m) {
    MotionCommand cmd = m.cmd;
    const std::string what = "moving to position " + std::to_string(cmd.word1);
    MotionStatus s{};
    ctx.check(ZuGripper_MotionControl(ctx.bus, ctx.device, &cmd, &s, ctx.timeout), what);
    if (cmd.byte0 == kModeMove) {
        requireReady(ctx, s, what);
        requireTaken(ctx, s, cmd.word1, what);
    }
    if (m.wait) {
        s = followMotion(ctx, what, m.limit);
        if (cmd.byte0 == kModeMove) requireArrived(ctx, s, cmd.word1, what);
    }
    Value v = Value::object();
    v.set("device", static_cast<unsigned>(ctx.device))
        .set("target", static_cast<unsigned>(cmd.word1))
        .set("speed", static_cast<unsigned>(cmd.word2))
        .set("force", static_cast<unsigned>(cmd.word3))
        .set("status", statusValue(s));
    ctx.print(v);
    return ExitOk;
}

struct Home {
    uint8_t value = 0;
    bool wait = false;
    uint64_t limit = 0;
};

Home parseHome(const Args& args) {
    Home h;
    h.value = static_cast<uint8_t>(args.number("value"));
    h.limit = waitLimit(args);
    h.wait = args.has("wait");
    return h;
}

int runHome(Context& ctx, const Home& h) {
    uint8_t result;
    {
        QuietStream quiet(ctx, ctx.timeout, "homing");
        result = ZuGripper_HomeControl(ctx.bus, ctx.device, h.value, ctx.timeout);
    }
    if (result == ZU_RESULT_REFUSED) {
        // A device refuses homing while motion is blocked: its status says why, as for a move.
        MotionCommand q{};
        MotionStatus s{};
        if (ZuGripper_MotionControl(ctx.bus, ctx.device, &q, &s, ctx.timeout) == ZU_RESULT_OK) requireReady(ctx, s, "homing");
    }
    ctx.check(result, "homing");
    Value v = Value::object();
    v.set("device", static_cast<unsigned>(ctx.device)).set("done", "homing started");
    if (h.wait) {
        const MotionStatus s = followMotion(ctx, "homing", h.limit);
        v.set("done", s.statusLow & kFlagHomed ? "homed" : "homing ended").set("status", statusValue(s));
    }
    ctx.print(v);
    return ExitOk;
}

// The stop/brake code's value: stop (0, 2) or release the brake (1), each its own command.
uint8_t brakeValue(const Args& args) { return static_cast<uint8_t>(args.number("value")); }

int runStop(Context& ctx, const uint8_t& value) {
    ctx.check(ZuGripper_Stop(ctx.bus, ctx.device, value, ctx.timeout), "stopping the motion");
    return done(ctx, "stopped");
}

int runBrakeRelease(Context& ctx, const uint8_t& value) {
    ctx.check(ZuGripper_EmergencyBrakeRelease(ctx.bus, ctx.device, value, ctx.timeout), "releasing the emergency brake");
    return done(ctx, "brake released");
}

int runClearFault(Context& ctx, const NoValues&) {
    ctx.check(ZuGripper_ClearFault(ctx.bus, ctx.device, ctx.timeout), "clearing the fault");
    return done(ctx, "fault cleared");
}

struct Status {
    bool watch = false;
    std::optional<uint16_t> rate;  // with --watch: the update rate for the time of the watch
    uint64_t count = 0, duration = 0;
};

Status parseStatus(const Args& args) {
    Status st;
    st.watch = args.has("watch");
    if (!st.watch) {
        for (const char* option : {"rate", "count", "duration"})
            if (args.has(option)) args.fail(std::string("--") + option + " needs --watch (status --watch --" + option + " ...)");
        return st;
    }
    st.count = args.number("count");
    st.duration = args.number("duration");
    if (args.has("rate")) st.rate = static_cast<uint16_t>(args.number("rate"));
    return st;
}

int watch(Context& ctx, const Status& st) {
    std::optional<UpdateRateScope> rateScope;
    if (st.rate) rateScope.emplace(ctx, *st.rate);
    std::optional<StatusStream> stream(std::in_place, ctx);
    const auto start = std::chrono::steady_clock::now();
    // No frame for this long means the device sends none: the update rate is 0, or it is gone.
    const auto silence = std::chrono::milliseconds(std::max<int>(ctx.timeout, 1000));
    auto lastFrame = start;
    uint64_t seen = 0;
    int status = ExitOk;
    std::string failure;
    while (!interrupted() && (st.count == 0 || seen < st.count) &&
           (st.duration == 0 || std::chrono::steady_clock::now() - start < std::chrono::milliseconds(st.duration))) {
        MotionStatus s{};
        std::chrono::steady_clock::time_point at;
        if (!stream->next(s, at, 50)) {
            if (std::chrono::steady_clock::now() - lastFrame > silence) {
                status = ExitResultBase;
                failure = "no status frame from device " + std::to_string(ctx.device) + " within " +
                          std::to_string(silence.count()) + " ms (is its update rate 0? try --rate 50)";
                break;
            }
            continue;
        }
        lastFrame = at;
        ++seen;
        const double t = std::chrono::duration<double>(at - start).count();
        if (ctx.structured()) {
            Value v = Value::object();
            v.set("device", static_cast<unsigned>(ctx.device)).set("t", t).set("status", statusValue(s));
            ctx.print(v);
        } else {
            std::printf("%8.3f  %s\n", t, statusLine(s).c_str());
            std::fflush(stdout);
        }
    }
    stream.reset();
    if (rateScope) rateScope->restore();
    if (interrupted())
        throw Interruption("watching the status", std::to_string(seen) + " status frame" + (seen == 1 ? "" : "s") + " shown" +
                                                      (st.rate ? "; the update rate was put back (above)" : ""));
    if (status != ExitOk) throw ToolFailure(status, "watching the status", failure);
    return ExitOk;
}

int runStatus(Context& ctx, const Status& st) {
    if (st.watch) return watch(ctx, st);
    const MotionStatus s = queryStatus(ctx);
    Value v = Value::object();
    v.set("device", static_cast<unsigned>(ctx.device)).set("status", statusValue(s));
    ctx.print(v);
    return ExitOk;
}

}  // namespace

std::vector<CommandSpec> motionCommands() {
    using C = CommandSpec;
    const OptionSpec speed = numberOption("speed", "N", "speed in counts per second", 0, 0xFFFF, Default{0, ": the device's own"});
    const OptionSpec force =
        numberOption("force", "N", "force limit, motor current in mA", 0, 0xFFFF, Default{0, ": the device's own"});
    return {
        C{"status", "", "one motion status snapshot, or a live view with --watch",
          {{"watch", "", "show the periodic status frames as they arrive"},
           fieldOption("rate", "HZ", "with --watch: first set the device's status update rate, ", ZU_CODE_UPDATE_RATE, "rate"),
           numberOption("count", "N", "with --watch: stop after N frames", 0, UINT32_MAX, Default{0, "", false}),
           numberOption("duration", "MS", "with --watch: stop after MS milliseconds", 0, UINT32_MAX,
                        Default{0, "default: until interrupted", false})},
          {}, stepOf<parseStatus, runStatus>},
        C{"enable", "", "enable motion", {}, {}, stepOf<noValues, runEnable>},
        C{"disable", "", "disable motion", {}, {}, stepOf<noValues, runDisable>},
        C{"home", "", "run the homing sequence",
          {fieldOption("value", "N", "homing direction: ", ZU_CODE_HOME, "value", Default{0}),
           {"wait", "", "follow the motion status until homing ends"},
           waitLimitOption()},
          {}, stepOf<parseHome, runHome>},
        C{"move", "POSITION", "move the fingers to POSITION (encoder counts, 0 = fully open)",
          {speed, force, fieldOption("mode", "N", "motion mode byte: ", ZU_CODE_MOTION, "mode", Default{kModeMove}),
           {"wait", "", "follow the motion status until the motion ends"},
           waitLimitOption()},
          {}, stepOf<parseMove, runMove>},
        C{"stop", "", "stop the motion", {fieldOption("value", "N", "", ZU_CODE_BRAKE_STOP, "value", Default{0}, {0, 2})}, {},
          stepOf<brakeValue, runStop>},
        C{"brake-release", "", "release the emergency brake",
          {fieldOption("value", "N", "", ZU_CODE_BRAKE_STOP, "value", Default{1, "the default", false}, {1})}, {},
          stepOf<brakeValue, runBrakeRelease>},
        C{"clear-fault", "", "clear a pending fault", {}, {}, stepOf<noValues, runClearFault>},
    };
}

}  // namespace zucli
