// SPDX-License-Identifier: Apache-2.0
// The frames a link received lately: a reply whose code no command uses is found as the stray code
// of its device, and only a frame the library itself would have been handed counts.
#include "recent_frames.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace zucli {
namespace {

WireFrame received(uint32_t id, bool extended, uint8_t code, uint8_t len = 2) {
    WireFrame w;
    w.id = id;
    w.extended = extended;
    w.flags = kFlagBitRateSwitch | kFlagFdFrame;
    w.len = len;
    w.data[0] = code;
    w.data[1] = 1;
    return w;
}

TEST(RecentFrames, AStrayCodeIsThatOfAFrameFromTheReplyIdentifierOnly) {
    constexpr uint8_t kNoCommand = 0x40;  // a code bit 7 of which was lost on the way
    struct Row {
        const char* name;
        WireFrame frame;
        uint32_t replyId;
        std::optional<uint8_t> stray;
    } rows[] = {
        {"damaged reply of device 5", received(0x105, false, kNoCommand), 0x105, kNoCommand},
        {"a command's code is no stray code", received(0x105, false, ZU_CODE_ENCODER_NOW), 0x105, std::nullopt},
        {"another device", received(0x106, false, kNoCommand), 0x105, std::nullopt},
        // the kernel's extended flag stays with the identifier, as the library gets the frame
        {"29-bit frame with the bits of device 5's reply", received(0x105, true, kNoCommand), 0x105, std::nullopt},
        {"29-bit frame asked for as such", received(0x105, true, kNoCommand), kExtendedFlag | 0x105, kNoCommand},
        {"a length no CAN FD frame has", received(0x105, false, kNoCommand, 10), 0x105, std::nullopt},
        {"no data", received(0x105, false, kNoCommand, 0), 0x105, std::nullopt},
    };
    for (const Row& r : rows) {
        RecentFrames recent;
        recent.note(r.frame);
        EXPECT_EQ(recent.strayCode(r.replyId, 60000), r.stray) << r.name;
    }
}

TEST(RecentFrames, OnlyTheLast16FramesAreKept) {
    RecentFrames recent;
    recent.note(received(0x105, false, 0x40));
    for (int i = 0; i < 15; ++i) recent.note(received(0x105, false, ZU_CODE_ENCODER_NOW));
    EXPECT_EQ(recent.strayCode(0x105, 60000), uint8_t{0x40});
    recent.note(received(0x105, false, ZU_CODE_ENCODER_NOW));
    EXPECT_EQ(recent.strayCode(0x105, 60000), std::nullopt);
}

}  // namespace
}  // namespace zucli
