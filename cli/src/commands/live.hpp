// SPDX-License-Identifier: Apache-2.0
// The device's periodic status stream, for live views (status --watch, pid step) and for the
// commands whose slow replies it could crowd out.
#pragma once

#include "context.hpp"

#include <ZuGripperLib.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace zucli {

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

}  // namespace zucli
