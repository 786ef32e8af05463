// SPDX-License-Identifier: Apache-2.0
#include "recent_frames.hpp"

#include "protocol.hpp"

namespace zucli {

void RecentFrames::note(const ServoFrame& frame) {
    if (frame.len == 0) return;  // no code to tell anything by
    // The time is taken before the lock, so two callers may store entries slightly out of time
    // order; strayCode compares each entry's own time and does not rely on the order.
    const Received r{std::chrono::steady_clock::now(), frame.id, frame.data[0], true};
    std::lock_guard lock(mutex_);
    ring_[next_] = r;
    next_ = (next_ + 1) % ring_.size();
}

void RecentFrames::note(const WireFrame& frame) {
    ServoFrame received;
    if (fromWire(frame, received)) note(received);
}

std::optional<uint8_t> RecentFrames::strayCode(uint32_t replyId, unsigned ms) const {
    const auto since = std::chrono::steady_clock::now() - std::chrono::milliseconds(ms);
    std::lock_guard lock(mutex_);
    // Slots are checked by position, not age: with several stray codes in the window, the one in
    // the lowest slot is returned.
    for (const Received& r : ring_)
        if (r.used && r.id == replyId && r.at >= since && !findCode(r.code)) return r.code;
    return std::nullopt;
}

}  // namespace zucli
