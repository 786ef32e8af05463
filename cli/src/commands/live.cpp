// SPDX-License-Identifier: Apache-2.0
// The periodic status stream: a listener taking it, its rate as seen on the bus, and the scopes
// that set it for a live view or pause it for a slow reply.
#include "commands/live.hpp"

#include "report.hpp"
#include "status_text.hpp"

#include <protocol_table.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace zucli {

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
    if (ticks == 0 || ticks > zu::protocol::kTickModulus) ms = std::chrono::duration<double, std::milli>(host.back() - host.front()).count();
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

}  // namespace zucli
