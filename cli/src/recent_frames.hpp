// SPDX-License-Identifier: Apache-2.0
// The frames a bus received lately, kept by its link: they tell a reply whose code was damaged on
// the way (the library does not take it as the reply, so the wait ends in a timeout) from a device
// that stayed silent.
#pragma once

#include "frame_conversion.hpp"

#include <ZuGripperLib.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace zucli {

class RecentFrames {
public:
    // Called by the receive path with every frame received (thread-safe).
    void note(const ServoFrame& frame);
    // A frame as the wire carried it, as the library gets it: a 29-bit identifier keeps its flag,
    // so it never stands for an 11-bit reply; a frame of a length no bus carries is not kept.
    void note(const WireFrame& frame);
    // The code of a frame from replyId received within the last ms milliseconds that no command
    // uses, if one came.
    std::optional<uint8_t> strayCode(uint32_t replyId, unsigned ms) const;

private:
    struct Received {
        std::chrono::steady_clock::time_point at{};
        uint32_t id = 0;
        uint8_t code = 0;
        bool used = false;
    };
    mutable std::mutex mutex_;
    std::array<Received, 16> ring_{};  // the last 16, the oldest overwritten
    size_t next_ = 0;
};

}  // namespace zucli
