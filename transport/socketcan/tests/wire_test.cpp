// SPDX-License-Identifier: Apache-2.0
// ServoFrame <-> CAN FD frame: lengths rounded up to the valid ones with zero padding, standard
// and extended identifiers (the extended flag kept in ServoFrame.id), bit-rate switch, classic
// frames, and the frames that cannot go on a bus.
#include "zugripper_socketcan.hpp"

#include <gtest/gtest.h>

#include <cstring>

using zucan::WireFrame;

namespace {

// Byte i holds i + 1, so a lost or shifted byte shows. The loop also stops at 64, which lets a
// test ask for an invalid len of 65 without writing past data.
ServoFrame servo(uint32_t id, uint8_t len, uint8_t fill) {
    ServoFrame f{};
    f.id = id;
    f.len = len;
    std::memset(f.data, fill, sizeof f.data);  // bytes past len hold garbage on purpose
    for (uint8_t i = 0; i < len && i < 64; ++i) f.data[i] = static_cast<uint8_t>(i + 1);
    return f;
}

TEST(FrameConversion, LengthRoundsUpToTheNextValidCanFdLengthWithZeroPadding) {
    // Each step of the length table is hit from both sides: 12 stays 12, while 13 moves up to 16.
    struct Row {
        uint8_t len, wire;
    } rows[] = {{0, 0},   {1, 1},   {7, 7},   {8, 8},   {9, 12},  {12, 12}, {13, 16}, {16, 16},
                {17, 20}, {20, 20}, {21, 24}, {24, 24}, {25, 32}, {32, 32}, {33, 48}, {48, 48},
                {49, 64}, {63, 64}, {64, 64}};
    for (const Row& r : rows) {
        WireFrame w;
        ASSERT_TRUE(zucan::toWire(servo(0x105, r.len, 0xEE), w)) << int{r.len};
        EXPECT_EQ(w.len, r.wire) << "len " << int{r.len};
        for (uint8_t i = 0; i < r.len; ++i) EXPECT_EQ(w.data[i], i + 1) << "len " << int{r.len} << " byte " << int{i};
        // The source holds 0xEE past len, so a zero here proves that toWire copied len bytes and
        // not the padded length.
        for (uint8_t i = r.len; i < 64; ++i) EXPECT_EQ(w.data[i], 0) << "len " << int{r.len} << " padding " << int{i};
        EXPECT_TRUE(zucan::isCanFdLength(r.wire));
    }
}

TEST(FrameConversion, EveryFrameGoesWithBitRateSwitchAndTheRightIdentifierKind) {
    // 0x7FF and 0x800 sit on either side of the 11-bit limit. No row sets the extended flag, so
    // the kind follows from the value alone.
    struct Row {
        const char* name;
        uint32_t id;
        bool extended;
    } rows[] = {{"request", 0x005, false}, {"reply", 0x105, false}, {"largest standard", 0x7FF, false},
                {"first extended", 0x800, true}, {"largest extended", 0x1FFFFFFF, true}};
    for (const Row& r : rows) {
        WireFrame w;
        ASSERT_TRUE(zucan::toWire(servo(r.id, 2, 0), w)) << r.name;
        EXPECT_EQ(w.id, r.id) << r.name;
        EXPECT_EQ(w.extended, r.extended) << r.name;
        EXPECT_EQ(w.flags, zucan::kFlagBitRateSwitch) << r.name;
    }
}

TEST(FrameConversion, FramesNoBusCanCarryAreRefusedAndLeaveTheOutputAlone) {
    WireFrame w;
    // Marker values: toWire fills a local frame and assigns it only on success, so they must
    // survive both refusals.
    w.id = 0x123;
    w.len = 5;
    EXPECT_FALSE(zucan::toWire(servo(0x20000000, 2, 0), w));  // more than 29 bits
    EXPECT_FALSE(zucan::toWire(servo(0x105, 65, 0), w));      // more than 64 bytes
    EXPECT_EQ(w.id, 0x123u);
    EXPECT_EQ(w.len, 5);
}

TEST(FrameConversion, ReceivedFrameKeepsItsPaddedLengthAndIdentifier) {
    WireFrame w;
    ASSERT_TRUE(zucan::toWire(servo(0x105, 10, 0xEE), w));
    ServoFrame back;
    // Prefilled so that a byte fromWire leaves untouched would show up as 0xAA in the zero check
    // up to index 63, well past the 12 bytes received.
    std::memset(&back, 0xAA, sizeof back);
    ASSERT_TRUE(zucan::fromWire(w, back));
    EXPECT_EQ(back.id, 0x105u);
    EXPECT_EQ(back.len, 12);  // the device cannot tell 10 from 12 either
    for (int i = 0; i < 10; ++i) EXPECT_EQ(back.data[i], i + 1);
    for (int i = 10; i < 64; ++i) EXPECT_EQ(back.data[i], 0) << i;
}

TEST(FrameConversion, ReceivedFrameOfAnInvalidLengthIsDropped) {
    WireFrame w;
    w.id = 0x105;
    ServoFrame back{};
    back.id = 77;
    // 9, 13 and 33 fall between valid lengths; 65 and 255 lie beyond the largest.
    for (uint8_t len : {9, 13, 33, 65, 255}) {
        w.len = len;
        EXPECT_FALSE(zucan::fromWire(w, back)) << int{len};
        // A refused frame must leave the caller's frame as it was.
        EXPECT_EQ(back.id, 77u);
    }
}

TEST(FrameConversion, ReceivedIdentifierIsMaskedToItsKind) {
    WireFrame w;
    w.len = 1;
    // Masked to 11 bits, 0xFFFF becomes 0x7FF; the extended case below keeps 29 bits and gains the
    // flag.
    w.id = 0xFFFF;  // stray bits above 11
    ServoFrame back{};
    ASSERT_TRUE(zucan::fromWire(w, back));
    EXPECT_EQ(back.id, 0x7FFu);
    w.extended = true;
    w.id = 0xFFFFFFFF;
    ASSERT_TRUE(zucan::fromWire(w, back));
    EXPECT_EQ(back.id, 0x1FFFFFFFu | zucan::kExtendedFlag);
}

// Port's device check and the library both see identifiers, so a foreign 29-bit 0x105 must stay
// distinct from a device's 11-bit reply 0x105. The flag in the top bit does that and lets toWire
// restore the same kind of frame.
TEST(FrameConversion, A29BitFrameNeverCarriesThe11BitIdentifierOfItsLowBits) {
    WireFrame w;
    w.id = 0x105;
    w.extended = true;
    w.len = 8;
    ServoFrame back{};
    ASSERT_TRUE(zucan::fromWire(w, back));
    EXPECT_NE(back.id, 0x105u);
    EXPECT_EQ(back.id, 0x80000105u);
    // and back out as the same 29-bit frame
    WireFrame again;
    ASSERT_TRUE(zucan::toWire(back, again));
    EXPECT_TRUE(again.extended);
    EXPECT_EQ(again.id, 0x105u);
}

TEST(FrameConversion, ClassicFramesKeepTheirLengthUpToEightBytes) {
    WireFrame w;
    w.id = 0x105;
    w.fd = false;
    ServoFrame back{};
    // Classic frames may have any length from 0 to 8, and the loop covers all nine.
    for (uint8_t len = 0; len <= 8; ++len) {
        w.len = len;
        ASSERT_TRUE(zucan::fromWire(w, back)) << int{len};
        EXPECT_EQ(back.len, len);
    }
    // 12 is a valid FD length, so this refusal shows that the limit depends on the frame type.
    w.len = 12;  // a classic frame never holds more than 8
    EXPECT_FALSE(zucan::fromWire(w, back));
}

}  // namespace
