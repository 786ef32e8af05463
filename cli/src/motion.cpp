// SPDX-License-Identifier: Apache-2.0
// Motion and status: the motion command, homing, the status snapshot and the live view.
#include "context.hpp"
#include "status_text.hpp"
#include "interrupt.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iterator>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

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

int runMove(Context& ctx, const Args& args) {
    args.expectCount(1);
    MotionCommand cmd{};
    cmd.byte0 = static_cast<uint8_t>(requestOption(args, "mode", ZU_CODE_MOTION, "mode", kModeMove));
    cmd.word1 = static_cast<uint16_t>(args.unsignedAt(0, "POSITION", 0xFFFF));
    cmd.word2 = static_cast<uint16_t>(args.unsignedOption("speed", 0, 0xFFFF));
    cmd.word3 = static_cast<uint16_t>(args.unsignedOption("force", 0, 0xFFFF));
    const std::string what = "moving to position " + std::to_string(cmd.word1);
    const uint64_t limit = args.unsignedOption("wait-limit", 20000, 600000);
    if (args.has("wait-limit") && !args.has("wait")) args.fail("--wait-limit needs --wait");
    if (ctx.checking()) return ExitOk;
    MotionStatus s{};
    ctx.check(ZuGripper_MotionControl(ctx.bus, ctx.device, &cmd, &s, ctx.timeout), what);
    if (cmd.byte0 == kModeMove) {
        requireReady(ctx, s, what);
        requireTaken(ctx, s, cmd.word1, what);
    }
    if (args.has("wait")) {
        s = followMotion(ctx, what, limit);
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

int runHome(Context& ctx, const Args& args) {
    args.expectCount(0);
    const auto value = static_cast<uint8_t>(requestOption(args, "value", ZU_CODE_HOME, "value", 0));
    const uint64_t limit = args.unsignedOption("wait-limit", 20000, 600000);
    if (args.has("wait-limit") && !args.has("wait")) args.fail("--wait-limit needs --wait");
    if (ctx.checking()) return ExitOk;
    uint8_t result;
    {
        QuietStream quiet(ctx, ctx.timeout, "homing");
        result = ZuGripper_HomeControl(ctx.bus, ctx.device, value, ctx.timeout);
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
    if (args.has("wait")) {
        const MotionStatus s = followMotion(ctx, "homing", limit);
        v.set("done", s.statusLow & kFlagHomed ? "homed" : "homing ended").set("status", statusValue(s));
    }
    ctx.print(v);
    return ExitOk;
}

UpdateRateScope::UpdateRateScope(Context& ctx, uint16_t rate) : ctx_(ctx), previous_(ctx.updateRate) {
    // The device offers no way to read its rate: unless this run knows it, it is read off the
    // stream itself before it changes.
    if (!previous_) {
        const StreamRate seen = observeUpdateRate(ctx, kRateObservationMs);
        previous_ = seen.rate;
        observed_ = true;
    }
    const std::string what = "setting the update rate to " + std::to_string(rate) + " Hz";
    const uint8_t result = ZuParam_SetUpateRate(ctx.bus, ctx.device, rate, nullptr, ctx.timeout);
    if (result == ZU_RESULT_REFUSED)
        throw CommandFailure(what, result,
                             "device " + std::to_string(ctx.device) + " refused an update rate of " + std::to_string(rate) +
                                 " Hz; give a lower one with --rate");
    ctx.check(result, what);
    ctx.updateRate = rate;
    active_ = true;
}

UpdateRateScope::~UpdateRateScope() { restore(); }

void UpdateRateScope::restore() {
    if (!active_) return;
    active_ = false;
    const uint16_t back = previous_.value_or(0);
    const uint8_t result = ZuParam_SetUpateRate(ctx_.bus, ctx_.device, back, nullptr, ctx_.timeout);
    const std::string dev = "device " + std::to_string(ctx_.device);
    if (result != ZU_RESULT_OK) {
        // Said even with --quiet or --json: a device left streaming keeps the bus busy.
        std::fprintf(stderr, "zugripper: setting the update rate of %s back to %u failed: %s; set it with 'zugripper set-rate --update %u'\n",
                     dev.c_str(), static_cast<unsigned>(back),
                     describeResult(result, ctx_.device, ctx_.timeout, ctx_.transport).c_str(), static_cast<unsigned>(back));
        return;
    }
    ctx_.updateRate = back;
    if (previous_)
        ctx_.note("update rate of " + dev + " set back to " + std::to_string(back) + " Hz" +
                  (observed_ ? (back ? " (the rate it was sending at)" : " (it sent no status frames before)") : ""));
    else
        ctx_.note("update rate of " + dev + " set to 0 (no status frames): it sent status frames too slowly before to tell "
                  "their rate; set it with 'zugripper set-rate --update HZ'");
}

StreamRate observeUpdateRate(Context& ctx, unsigned windowMs) {
    StatusStream stream(ctx);
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::milliseconds(windowMs);
    // The device's clock (ms ticks in the status's last two bytes) times the frames where it runs;
    // the host's arrival times otherwise.
    std::vector<unsigned> device;
    std::vector<std::chrono::steady_clock::time_point> host;
    while (host.size() < 9) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) break;
        MotionStatus s{};
        std::chrono::steady_clock::time_point at;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count() + 1;
        if (!stream.next(s, at, static_cast<unsigned>(left))) break;
        device.push_back(extra16(s, 14));
        host.push_back(at);
        // Enough to time a slow stream: two frames a good part of the window apart.
        if (host.size() >= 2 && at - host.front() >= std::chrono::milliseconds(windowMs / 4)) break;
    }
    StreamRate r;
    r.frames = static_cast<unsigned>(host.size());
    if (host.empty()) {
        r.rate = 0;
        return r;
    }
    if (host.size() < 2) return r;  // a stream too slow to time within the window
    const auto ticks = static_cast<uint16_t>(device.back() - device.front());
    double ms = ticks;
    if (ticks == 0 || ticks > 60000) ms = std::chrono::duration<double, std::milli>(host.back() - host.front()).count();
    if (ms <= 0) return r;
    const double hz = static_cast<double>(host.size() - 1) * 1000.0 / ms;
    r.rate = static_cast<uint16_t>(std::clamp<long>(std::lround(hz), 1, 0xFFFF));
    return r;
}

QuietStream::QuietStream(Context& ctx, unsigned timeoutMs, const std::string& what) {
    // A stream that sends kAgeFrames frames within the wait ends it: the window is long enough to
    // see two frames of any such stream.
    std::optional<uint16_t> rate = ctx.updateRate;
    const unsigned window = std::clamp(3 * timeoutMs / kSafeFrames + 5, 100u, 1000u);
    if (!rate) rate = observeUpdateRate(ctx, window).rate;
    if (!rate || static_cast<uint64_t>(*rate) * timeoutMs < uint64_t{kSafeFrames} * 1000) return;
    ctx.updateRate = rate;  // known now: the pause below puts it back
    ctx.note("device " + std::to_string(ctx.device) + " sends its status " + std::to_string(*rate) + " times a second: paused for " +
             what + ", whose reply may take up to " + std::to_string(timeoutMs) + " ms (255 other frames of the device end a wait)");
    pause_.emplace(ctx, 0);
}

namespace {

// The listener callback has no context pointer, so the queue it fills is the one stream open.
struct StreamQueue {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::pair<ServoFrame, std::chrono::steady_clock::time_point>> frames;
};
std::atomic<StreamQueue*> streaming{nullptr};

void ZU_CALL onStatusFrame(ServoFrame frame, ListenSlot*) {
    const auto at = std::chrono::steady_clock::now();
    StreamQueue* q = streaming.load();
    if (!q) return;
    {
        std::lock_guard lock(q->mutex);
        q->frames.emplace_back(frame, at);
    }
    q->cv.notify_one();
}

// Static: a callback already running when the listener is deleted may still reach it.
StreamQueue& streamQueue() {
    static StreamQueue queue;
    return queue;
}

}  // namespace

StatusStream::StatusStream(Context& ctx) : ctx_(ctx) {
    StreamQueue& queue = streamQueue();
    {
        std::lock_guard lock(queue.mutex);
        queue.frames.clear();
    }
    streaming = &queue;
    expect_ = ServoFrame{};
    expect_.id = ZU_REPLY_ID_OFFSET + ctx.device;
    expect_.data[0] = kPeriodicStatusCode;
    if (ZuGripper_AddListen(ctx.bus, &expect_, onStatusFrame) < 0) {
        streaming = nullptr;
        throw ToolFailure(ExitInternal, "listening for status frames", "no free listen slot");
    }
}

StatusStream::~StatusStream() {
    ZuGripper_DeleteListen(ctx_.bus, &expect_);
    streaming = nullptr;
}

bool StatusStream::next(MotionStatus& status, std::chrono::steady_clock::time_point& at, unsigned ms) {
    StreamQueue& queue = streamQueue();
    for (;;) {
        std::unique_lock lock(queue.mutex);
        if (!queue.cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !queue.frames.empty(); })) return false;
        const auto [frame, when] = queue.frames.front();
        queue.frames.pop_front();
        lock.unlock();
        uint16_t id = 0;
        if (AsynParse_ZuGripper_MotionControl(&frame, &id, &status) != ZU_RESULT_OK) continue;
        at = when;
        return true;
    }
}

namespace {

int watch(Context& ctx, const Args& args) {
    const uint64_t count = args.unsignedOption("count", 0, UINT32_MAX);
    const uint64_t duration = args.unsignedOption("duration", 0, UINT32_MAX);
    const auto rate = static_cast<uint16_t>(requestOption(args, "rate", ZU_CODE_UPDATE_RATE, "rate", 0));
    if (ctx.checking()) return ExitOk;
    std::optional<UpdateRateScope> rateScope;
    if (args.has("rate")) rateScope.emplace(ctx, rate);
    std::optional<StatusStream> stream(std::in_place, ctx);
    const auto start = std::chrono::steady_clock::now();
    // No frame for this long means the device sends none: the update rate is 0, or it is gone.
    const auto silence = std::chrono::milliseconds(std::max<int>(ctx.timeout, 1000));
    auto lastFrame = start;
    uint64_t seen = 0;
    int status = ExitOk;
    std::string failure;
    while (!interrupted() && (count == 0 || seen < count) &&
           (duration == 0 || std::chrono::steady_clock::now() - start < std::chrono::milliseconds(duration))) {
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
        if (ctx.json) {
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
                                                      (args.has("rate") ? "; the update rate was put back (above)" : ""));
    if (status != ExitOk) throw ToolFailure(status, "watching the status", failure);
    return ExitOk;
}

}  // namespace

int runStatus(Context& ctx, const Args& args) {
    args.expectCount(0);
    if (args.has("watch")) return watch(ctx, args);
    for (const char* option : {"rate", "count", "duration"})
        if (args.has(option)) args.fail(std::string("--") + option + " needs --watch (status --watch --" + option + " ...)");
    if (ctx.checking()) return ExitOk;
    const MotionStatus s = queryStatus(ctx);
    Value v = Value::object();
    v.set("device", static_cast<unsigned>(ctx.device)).set("status", statusValue(s));
    ctx.print(v);
    return ExitOk;
}

}  // namespace zucli
