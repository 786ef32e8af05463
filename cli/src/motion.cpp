// Motion and status: the motion command, homing, the status snapshot and the live view.
//
// The device's status byte holds its motion state in the high nibble and four flags in the low
// one; the three status values are position (encoder counts), speed (counts per second, negative
// while opening) and motor current (mA). The 16 extra bytes carry, little-endian: target (0..1),
// force limit in mA (2..3), fault code (4), motion curve (5), winding temperature in 0.1 degC
// (6..7), supply voltage in 0.1 V (8..9), encoder limit (10..11), encoder counts per revolution
// (12..13) and the device's clock (14..15).
#include "context.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

namespace zucli {

namespace {

enum class MotionState : uint8_t { Idle = 0, Moving = 1, Holding = 2, Homing = 3, Fault = 4, Braked = 5 };
constexpr uint8_t kFlagEnabled = 0x1, kFlagHomed = 0x2, kFlagTargetReached = 0x4, kFlagFaultPending = 0x8;
constexpr uint8_t kModeQuery = 0, kModeMove = 1;

// The periodic status frames: from 0x100 + device, with the motion code, at the update rate.
constexpr uint8_t kPeriodicStatusCode = ZU_CODE_MOTION;

const char* stateName(uint8_t state) {
    switch (static_cast<MotionState>(state)) {
    case MotionState::Idle: return "idle";
    case MotionState::Moving: return "moving";
    case MotionState::Holding: return "holding";
    case MotionState::Homing: return "homing";
    case MotionState::Fault: return "fault";
    case MotionState::Braked: return "braked";
    }
    return "unknown";
}

unsigned extra16(const MotionStatus& s, size_t at) { return s.extra[at] | unsigned{s.extra[at + 1]} << 8; }

bool inMotion(const MotionStatus& s) {
    return s.statusHigh == static_cast<uint8_t>(MotionState::Moving) || s.statusHigh == static_cast<uint8_t>(MotionState::Homing);
}

}  // namespace

std::string statusLine(const MotionStatus& s) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%-8s position %6d  speed %6d  current %5d  %s%s%s%s", stateName(s.statusHigh), s.value1,
                  s.value2, s.value3, s.statusLow & kFlagEnabled ? "[enabled]" : "[disabled]",
                  s.statusLow & kFlagHomed ? "[homed]" : "", s.statusLow & kFlagTargetReached ? "[reached]" : "",
                  s.statusLow & kFlagFaultPending ? "[FAULT]" : "");
    return buf;
}

namespace {

std::atomic<bool> interrupted{false};
extern "C" void onInterrupt(int) { interrupted = true; }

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

}  // namespace

MotionStatus queryStatus(Context& ctx) {
    MotionCommand q{};
    q.byte0 = kModeQuery;
    MotionStatus s{};
    ctx.check(ZuGripper_MotionControl(ctx.bus, ctx.device, &q, &s, ctx.timeout), "querying the motion status");
    return s;
}

Value statusValue(const MotionStatus& s) {
    Value flags = Value::array();
    if (s.statusLow & kFlagEnabled) flags.push("enabled");
    if (s.statusLow & kFlagHomed) flags.push("homed");
    if (s.statusLow & kFlagTargetReached) flags.push("target-reached");
    if (s.statusLow & kFlagFaultPending) flags.push("fault-pending");
    Value v = Value::object();
    v.set("state", stateName(s.statusHigh))
        .set("state_code", static_cast<unsigned>(s.statusHigh))
        .set("flags", flags)
        .set("flag_bits", Value::hex(s.statusLow, 1))
        .set("position", static_cast<int>(s.value1))
        .set("speed", static_cast<int>(s.value2))
        .set("current", static_cast<int>(s.value3))
        .set("target", extra16(s, 0))
        .set("force_limit", extra16(s, 2))
        .set("fault", Value::hex(s.extra[4], 2))
        .set("temperature_c", extra16(s, 6) / 10.0)
        .set("voltage_v", extra16(s, 8) / 10.0);
    return v;
}

// Follows the motion by querying until it ends: a line per change for people, the final status
// as the result. Fails when the device reports a fault or the motion outlasts the limit.
MotionStatus followMotion(Context& ctx, const std::string& what, uint64_t limitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    std::string last;
    for (;;) {
        const MotionStatus s = queryStatus(ctx);
        const std::string line = statusLine(s);
        if (line != last) ctx.note("  " + line);
        last = line;
        if (!inMotion(s)) {
            requireReady(ctx, s, what);
            return s;
        }
        if (std::chrono::steady_clock::now() > deadline)
            throw ToolFailure(ExitUnfinished, what,
                              "the motion did not end within " + std::to_string(limitMs) + " ms");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int runMove(Context& ctx, const Args& args) {
    args.expectCount(1);
    MotionCommand cmd{};
    cmd.byte0 = static_cast<uint8_t>(args.unsignedOption("mode", kModeMove, 255));
    cmd.word1 = static_cast<uint16_t>(args.unsignedAt(0, "POSITION", 0xFFFF));
    cmd.word2 = static_cast<uint16_t>(args.unsignedOption("speed", 0, 0xFFFF));
    cmd.word3 = static_cast<uint16_t>(args.unsignedOption("force", 0, 0xFFFF));
    const std::string what = "moving to position " + std::to_string(cmd.word1);
    MotionStatus s{};
    ctx.check(ZuGripper_MotionControl(ctx.bus, ctx.device, &cmd, &s, ctx.timeout), what);
    if (cmd.byte0 != kModeQuery) requireReady(ctx, s, what);
    if (args.has("wait"))
        s = followMotion(ctx, what, args.unsignedOption("wait-limit", 20000, 600000));
    Value v = Value::object();
    v.set("device", static_cast<unsigned>(ctx.device))
        .set("target", static_cast<unsigned>(cmd.word1))
        .set("speed", static_cast<unsigned>(cmd.word2))
        .set("force", static_cast<unsigned>(cmd.word3))
        .set("status", statusValue(s));
    ctx.print(v);
    return ExitOk;
}

int runHome(Context& ctx, const Args& args) {
    args.expectCount(0);
    const auto value = static_cast<uint8_t>(args.unsignedOption("value", 0, 255));
    ctx.check(ZuGripper_HomeControl(ctx.bus, ctx.device, value, ctx.timeout), "homing");
    Value v = Value::object();
    v.set("device", static_cast<unsigned>(ctx.device)).set("done", "homing started");
    if (args.has("wait")) {
        const MotionStatus s = followMotion(ctx, "homing", args.unsignedOption("wait-limit", 20000, 600000));
        v.set("done", s.statusLow & kFlagHomed ? "homed" : "homing ended").set("status", statusValue(s));
    }
    ctx.print(v);
    return ExitOk;
}

namespace {

// The live view: a listener takes every periodic status frame of the device on the receive thread;
// the command thread prints them. The listener callback has no context pointer, so the queue it
// fills is the one watch in progress.
struct WatchQueue {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<ServoFrame> frames;
};
std::atomic<WatchQueue*> watching{nullptr};

void ZU_CALL onStatusFrame(ServoFrame frame, ListenSlot*) {
    WatchQueue* q = watching.load();
    if (!q) return;
    {
        std::lock_guard lock(q->mutex);
        q->frames.push_back(frame);
    }
    q->cv.notify_one();
}

int watch(Context& ctx, const Args& args) {
    const uint64_t count = args.unsignedOption("count", 0, UINT32_MAX);
    const uint64_t duration = args.unsignedOption("duration", 0, UINT32_MAX);
    if (args.has("rate")) {
        const auto rate = static_cast<uint16_t>(args.unsignedOption("rate", 0, 0xFFFF));
        ctx.check(ZuParam_SetUpateRate(ctx.bus, ctx.device, rate, nullptr, ctx.timeout), "setting the update rate");
    }
    // Static: a callback already running when the listener is deleted may still reach it.
    static WatchQueue queue;
    {
        std::lock_guard lock(queue.mutex);
        queue.frames.clear();
    }
    watching = &queue;
    ServoFrame expect{};
    expect.id = ZU_REPLY_ID_OFFSET + ctx.device;
    expect.data[0] = kPeriodicStatusCode;
    if (ZuGripper_AddListen(ctx.bus, &expect, onStatusFrame) < 0) {
        watching = nullptr;
        throw ToolFailure(ExitInternal, "listening for status frames", "no free listen slot");
    }
    std::signal(SIGINT, onInterrupt);
    const auto start = std::chrono::steady_clock::now();
    // No frame for this long means the device sends none: the update rate is 0, or it is gone.
    const auto silence = std::chrono::milliseconds(std::max<int>(ctx.timeout, 1000));
    auto lastFrame = start;
    uint64_t seen = 0;
    int status = ExitOk;
    std::string failure;
    while (!interrupted && (count == 0 || seen < count) &&
           (duration == 0 || std::chrono::steady_clock::now() - start < std::chrono::milliseconds(duration))) {
        std::unique_lock lock(queue.mutex);
        queue.cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return !queue.frames.empty(); });
        if (queue.frames.empty()) {
            if (std::chrono::steady_clock::now() - lastFrame > silence) {
                status = ExitResultBase;
                failure = "no status frame from device " + std::to_string(ctx.device) + " within " +
                          std::to_string(silence.count()) + " ms (is its update rate 0? try --rate 50)";
                break;
            }
            continue;
        }
        const ServoFrame f = queue.frames.front();
        queue.frames.pop_front();
        lock.unlock();
        lastFrame = std::chrono::steady_clock::now();
        MotionStatus s{};
        uint16_t id = 0;
        if (AsynParse_ZuGripper_MotionControl(&f, &id, &s) != ZU_RESULT_OK) continue;
        ++seen;
        const double t = std::chrono::duration<double>(lastFrame - start).count();
        if (ctx.json) {
            Value v = Value::object();
            v.set("device", static_cast<unsigned>(ctx.device)).set("t", t).set("status", statusValue(s));
            ctx.print(v);
        } else {
            std::printf("%8.3f  %s\n", t, statusLine(s).c_str());
            std::fflush(stdout);
        }
    }
    ZuGripper_DeleteListen(ctx.bus, &expect);
    watching = nullptr;
    std::signal(SIGINT, SIG_DFL);
    if (status != ExitOk) throw ToolFailure(status, "watching the status", failure);
    return ExitOk;
}

}  // namespace

int runStatus(Context& ctx, const Args& args) {
    args.expectCount(0);
    if (args.has("watch")) return watch(ctx, args);
    const MotionStatus s = queryStatus(ctx);
    Value v = Value::object();
    v.set("device", static_cast<unsigned>(ctx.device)).set("status", statusValue(s));
    ctx.print(v);
    return ExitOk;
}

}  // namespace zucli
