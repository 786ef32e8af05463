// SPDX-License-Identifier: Apache-2.0
// The wire module: CAN FD lengths and DLC codes, little-endian fields, ServoFrame <-> CAN FD frame
// (lengths rounded up to the valid ones with zero padding, standard and extended identifiers with
// the extended flag kept in ServoFrame.id, bit-rate switch, classic frames, the frames that cannot
// go on a bus), and the candump log line written and read back.
#include <wire.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using zu::wire::WireFrame;

namespace {

// Builds a frame whose first len bytes count 1, 2, 3 and so on, while the rest of the 64 hold
// fill. A test passing 0xEE can therefore tell a copied byte, a zeroed byte and a leaked leftover
// apart.
ServoFrame servo(uint32_t id, uint8_t len, uint8_t fill) {
    ServoFrame f{};
    f.id = id;
    f.len = len;
    std::memset(f.data, fill, sizeof f.data);  // bytes past len hold garbage on purpose
    // The bound of 64 keeps the loop inside data when a test asks for len 65 or 200; f.len still
    // carries the oversized value, which is what the refusal and clamping tests need.
    for (uint8_t i = 0; i < len && i < 64; ++i) f.data[i] = static_cast<uint8_t>(i + 1);
    return f;
}

// The rows sit on both sides of each rounding step: 8 stays 8 but 9 becomes 12, 48 stays 48 but 49
// becomes 64.
TEST(FrameConversion, LengthRoundsUpToTheNextValidCanFdLengthWithZeroPadding) {
    struct Row {
        uint8_t len, wire;
    } rows[] = {{0, 0},   {1, 1},   {7, 7},   {8, 8},   {9, 12},  {12, 12}, {13, 16}, {16, 16},
                {17, 20}, {20, 20}, {21, 24}, {24, 24}, {25, 32}, {32, 32}, {33, 48}, {48, 48},
                {49, 64}, {63, 64}, {64, 64}};
    for (const Row& r : rows) {
        WireFrame w;
        ASSERT_TRUE(zu::wire::toWire(servo(0x105, r.len, 0xEE), w)) << int{r.len};
        EXPECT_EQ(w.len, r.wire) << "len " << int{r.len};
        for (uint8_t i = 0; i < r.len; ++i) EXPECT_EQ(w.data[i], i + 1) << "len " << int{r.len} << " byte " << int{i};
        // Checks up to byte 63, not just up to the wire length: for len 9 only bytes 9 to 11
        // travel as padding, yet bytes 12 to 63 must not show the 0xEE of the source either.
        for (uint8_t i = r.len; i < 64; ++i) EXPECT_EQ(w.data[i], 0) << "len " << int{r.len} << " padding " << int{i};
        EXPECT_TRUE(zu::wire::isCanFdLength(r.wire));
    }
}

// The identifier kind follows from the value alone here: 0x7FF is the largest that fits 11 bits,
// and 0x800 needs a twelfth, so it must go out as a 29-bit frame without the caller setting any
// flag.
TEST(FrameConversion, EveryFrameGoesWithBitRateSwitchAndTheRightIdentifierKind) {
    struct Row {
        const char* name;
        uint32_t id;
        bool extended;
    } rows[] = {{"request", 0x005, false}, {"reply", 0x105, false}, {"largest standard", 0x7FF, false},
                {"first extended", 0x800, true}, {"largest extended", 0x1FFFFFFF, true}};
    for (const Row& r : rows) {
        WireFrame w;
        ASSERT_TRUE(zu::wire::toWire(servo(r.id, 2, 0), w)) << r.name;
        EXPECT_EQ(w.id, r.id) << r.name;
        EXPECT_EQ(w.extended, r.extended) << r.name;
        // Compared for equality rather than tested as a bit, so toWire may set no flag besides the
        // bit-rate switch.
        EXPECT_EQ(w.flags, zu::wire::kFlagBitRateSwitch) << r.name;
    }
}

TEST(FrameConversion, FramesNoBusCanCarryAreRefusedAndLeaveTheOutputAlone) {
    WireFrame w;
    // Recognisable values placed before the refused calls; finding them unchanged afterwards shows
    // that toWire checks the frame before it writes to its output.
    w.id = 0x123;
    w.len = 5;
    EXPECT_FALSE(zu::wire::toWire(servo(0x20000000, 2, 0), w));  // more than 29 bits
    EXPECT_FALSE(zu::wire::toWire(servo(0x105, 65, 0), w));      // more than 64 bytes
    EXPECT_EQ(w.id, 0x123u);
    EXPECT_EQ(w.len, 5);
}

TEST(FrameConversion, ReceivedFrameKeepsItsPaddedLengthAndIdentifier) {
    WireFrame w;
    ASSERT_TRUE(zu::wire::toWire(servo(0x105, 10, 0xEE), w));
    ServoFrame back;
    // Fills the target with 0xAA first, so that the zeros expected in bytes 10 to 63 can only have
    // been written by fromWire and not be left over from initialisation.
    std::memset(&back, 0xAA, sizeof back);
    ASSERT_TRUE(zu::wire::fromWire(w, back));
    EXPECT_EQ(back.id, 0x105u);
    EXPECT_EQ(back.len, 12);  // the device cannot tell 10 from 12 either
    for (int i = 0; i < 10; ++i) EXPECT_EQ(back.data[i], i + 1);
    for (int i = 10; i < 64; ++i) EXPECT_EQ(back.data[i], 0) << i;
}

TEST(FrameConversion, ReceivedFrameOfAnInvalidLengthIsDropped) {
    WireFrame w;
    w.id = 0x105;
    ServoFrame back{};
    // A marker that must survive each refused frame, since a caller may go on holding the previous
    // contents after a false return.
    back.id = 77;
    // Values from the gaps between valid lengths (9 and 13 lie just past 8 and 12, 33 just past
    // 32) and from above the maximum of 64.
    for (uint8_t len : {9, 13, 33, 65, 255}) {
        w.len = len;
        EXPECT_FALSE(zu::wire::fromWire(w, back)) << int{len};
        EXPECT_EQ(back.id, 77u);
    }
}

// An 11-bit frame keeps only the low 11 bits, so 0xFFFF becomes 0x7FF. A 29-bit frame keeps 29
// bits and gains the extended flag, so 0xFFFFFFFF becomes 0x9FFFFFFF.
TEST(FrameConversion, ReceivedIdentifierIsMaskedToItsKind) {
    WireFrame w;
    w.len = 1;
    w.id = 0xFFFF;  // stray bits above 11
    ServoFrame back{};
    ASSERT_TRUE(zu::wire::fromWire(w, back));
    EXPECT_EQ(back.id, 0x7FFu);
    w.extended = true;
    w.id = 0xFFFFFFFF;
    ASSERT_TRUE(zu::wire::fromWire(w, back));
    EXPECT_EQ(back.id, 0x1FFFFFFFu | zu::wire::kExtendedFlag);
}

// Without the flag in ServoFrame.id, a 29-bit frame numbered 0x105 would compare equal to the
// 11-bit identifier 0x105 and be mistaken for it.
TEST(FrameConversion, A29BitFrameNeverCarriesThe11BitIdentifierOfItsLowBits) {
    WireFrame w;
    w.id = 0x105;
    w.extended = true;
    w.len = 8;
    ServoFrame back{};
    ASSERT_TRUE(zu::wire::fromWire(w, back));
    EXPECT_NE(back.id, 0x105u);
    // Spelled out as a literal to pin the flag to bit 31: 0x80000000 | 0x105.
    EXPECT_EQ(back.id, 0x80000105u);
    // and back out as the same 29-bit frame
    WireFrame again;
    // 0x105 would fit 11 bits, so only the flag in back.id can make this frame extended again;
    // toWire must also strip the flag from the identifier it writes.
    ASSERT_TRUE(zu::wire::toWire(back, again));
    EXPECT_TRUE(again.extended);
    EXPECT_EQ(again.id, 0x105u);
}

TEST(FrameConversion, ClassicFramesKeepTheirLengthUpToEightBytes) {
    WireFrame w;
    w.id = 0x105;
    w.fd = false;
    ServoFrame back{};
    for (uint8_t len = 0; len <= 8; ++len) {
        w.len = len;
        ASSERT_TRUE(zu::wire::fromWire(w, back)) << int{len};
        EXPECT_EQ(back.len, len);
    }
    // 12 is a valid CAN FD length, so the refusal has to come from fd being false and not from the
    // general length check.
    w.len = 12;  // a classic frame never holds more than 8
    EXPECT_FALSE(zu::wire::fromWire(w, back));
}

// Ties the three length functions together. For len 13 the DLC is 10, the wire length is 16, and
// 13 itself is not valid because it differs from 16.
TEST(CanFdLength, EachLengthGoesOutWithTheDlcOfTheNextValidLength) {
    struct Row {
        uint8_t len, dlc, wire;
    } rows[] = {{0, 0, 0},    {1, 1, 1},    {8, 8, 8},    {9, 9, 12},   {12, 9, 12},  {13, 10, 16},
                {16, 10, 16}, {17, 11, 20}, {21, 12, 24}, {24, 12, 24}, {25, 13, 32}, {32, 13, 32},
                {33, 14, 48}, {48, 14, 48}, {49, 15, 64}, {64, 15, 64},
                // no frame holds more than 64 bytes: the DLC saturates, and no length is valid
                {65, 15, 0},  {255, 15, 0}};
    for (const Row& r : rows) {
        EXPECT_EQ(zu::wire::lengthToDlc(r.len), r.dlc) << "len " << int{r.len};
        EXPECT_EQ(zu::wire::canFdLength(r.len), r.wire) << "len " << int{r.len};
        // A length is valid exactly when rounding leaves it unchanged. This also covers the ends:
        // 0 maps to 0 and is valid, while 65 maps to 0 and is not.
        EXPECT_EQ(zu::wire::isCanFdLength(r.len), r.len == r.wire) << "len " << int{r.len};
    }
    // Every DLC code stands for the length whose DLC it is; bits above the low four are not the DLC's.
    for (uint8_t dlc = 0; dlc < 16; ++dlc) {
        EXPECT_EQ(zu::wire::lengthToDlc(zu::wire::dlcToLength(dlc)), dlc) << int{dlc};
        // Sets the upper four bits, so code 9 arrives as 0xF9 and must still give 12.
        EXPECT_EQ(zu::wire::dlcToLength(static_cast<uint8_t>(dlc | 0xF0)), zu::wire::dlcToLength(dlc)) << int{dlc};
    }
    // The round trip above cannot settle this one: lengthToDlc saturates, so a wrong length above
    // 64 would also come back as 15.
    EXPECT_EQ(zu::wire::dlcToLength(15), 64);
}

// Unlike toWire, which refuses a len above 64, padToCanFd clamps it: the row with len 200 comes
// back with len 64 and its data intact.
TEST(CanFdLength, PaddingZeroesWhatLiesPastTheLengthAndStopsAt64Bytes) {
    struct Row {
        const char* name;
        uint8_t len, padded;
    } rows[] = {{"valid already", 8, 8}, {"rounded up", 9, 12}, {"longest", 64, 64}, {"len above 64 taken as 64", 200, 64}};
    for (const Row& r : rows) {
        ServoFrame f = servo(0x105, r.len, 0xEE);
        const ServoFrame p = zu::wire::padToCanFd(f);
        EXPECT_EQ(p.id, 0x105u) << r.name;
        ASSERT_EQ(p.len, r.padded) << r.name;
        // The number of source bytes that must survive. Capped at 64 so that the loops below stay
        // inside data for the row with len 200.
        const uint8_t kept = r.len < 64 ? r.len : 64;
        for (uint8_t i = 0; i < kept; ++i) EXPECT_EQ(p.data[i], f.data[i]) << r.name << " byte " << int{i};
        for (uint8_t i = kept; i < 64; ++i) EXPECT_EQ(p.data[i], 0) << r.name << " padding " << int{i};
    }
}

TEST(LittleEndian, FieldsReadAndWriteLowestByteFirstAndTouchOnlyTheirBytes) {
    struct Row {
        size_t n;
        uint32_t value;
        uint8_t bytes[4];
    } rows[] = {{1, 0xAB, {0xAB}},
                {2, 0x1234, {0x34, 0x12}},
                {3, 0xFFFFFE, {0xFE, 0xFF, 0xFF}},
                {4, 0x89ABCDEF, {0xEF, 0xCD, 0xAB, 0x89}}};
    for (const Row& r : rows) {
        uint8_t buffer[8];
        // Guard bytes: a write that strays outside the field replaces a 0x55. The widest field
        // covers indexes 3 to 6, which leaves index 7 as its upper guard.
        std::memset(buffer, 0x55, sizeof buffer);
        zu::wire::writeLe(buffer + 3, r.value, r.n);  // at an odd offset, as the protocol's fields lie
        for (size_t i = 0; i < r.n; ++i) EXPECT_EQ(buffer[3 + i], r.bytes[i]) << r.n << " bytes, byte " << i;
        EXPECT_EQ(buffer[2], 0x55) << r.n;
        EXPECT_EQ(buffer[3 + r.n], 0x55) << r.n;
        EXPECT_EQ(zu::wire::readLe(buffer + 3, r.n), r.value) << r.n;
    }
    // The frame helpers take a byte offset into data. Offset 2 holds 34 12, read as 0x1234; three
    // bytes from offset 1 are 01 34 12, read as 0x123401.
    ServoFrame f{};
    const uint8_t data[] = {0xAB, 0x01, 0x34, 0x12, 0x56, 0x78};
    std::memcpy(f.data, data, sizeof data);
    EXPECT_EQ(zu::wire::le16(f, 2), 0x1234);
    EXPECT_EQ(zu::wire::le24(f, 1), 0x123401u);
    EXPECT_EQ(zu::wire::le32(f, 2), 0x78561234u);
}

// Builds a CAN FD frame with the bit-rate switch set, leaving fd at its default. The data is
// copied without a bounds check, so a caller must pass at most 64 bytes.
WireFrame wire(uint32_t id, bool extended, std::initializer_list<uint8_t> data) {
    WireFrame w;
    w.id = id;
    w.extended = extended;
    w.flags = zu::wire::kFlagBitRateSwitch;
    w.len = static_cast<uint8_t>(data.size());
    uint8_t i = 0;
    for (uint8_t b : data) w.data[i++] = b;
    return w;
}

WireFrame flagged(WireFrame w, uint8_t flags) {
    w.flags = flags;
    return w;
}

// Clears the flags along with fd, because a classic log line has no flags digit and a frame read
// back from one reports 0.
WireFrame classic(WireFrame w) {
    w.fd = false;
    w.flags = 0;
    return w;
}

// A full 64-byte frame with a different value in each position, 0xC0 to 0xFF, so that a swapped,
// dropped or repeated byte shows up.
WireFrame longest() {
    WireFrame w = wire(0x105, false, {});
    w.len = 64;
    for (uint8_t i = 0; i < 64; ++i) w.data[i] = static_cast<uint8_t>(0xC0 + i);
    return w;
}

// The digit after ## is the flags and the data follows without a gap: ##1CF013412 is flags 1, then
// CF 01 34 12. Identifiers take three digits for 11 bits and eight for 29, and a classic frame has
// a single #.
TEST(Candump, LineHasTheCandumpLayout) {
    struct Row {
        const char* name;
        WireFrame frame;
        const char* line;
    } rows[] = {
        {"request", wire(0x005, false, {0xCF, 0x01, 0x34, 0x12}), "(1767225600.000042) can0 005##1CF013412"},
        {"no data", wire(0x105, false, {}), "(1767225600.000042) can0 105##1"},
        {"extended", wire(0x1ABCDEF, true, {0x0A}), "(1767225600.000042) can0 01ABCDEF##10A"},
        {"received FD frame", flagged(wire(0x105, false, {0xAB}), 0x05), "(1767225600.000042) can0 105##5AB"},
        {"error state kept", flagged(wire(0x105, false, {0xAB}), 0x07), "(1767225600.000042) can0 105##7AB"},
        {"classic", classic(wire(0x123, false, {0xDE, 0xAD})), "(1767225600.000042) can0 123#DEAD"},
        {"classic 29-bit", classic(wire(0x105, true, {})), "(1767225600.000042) can0 00000105#"},
    };
    // The time goes in as whole microseconds and comes out as seconds with six fractional digits,
    // so a remainder of 42 must be padded to .000042.
    for (const Row& r : rows) EXPECT_EQ(zu::wire::candumpLine(1767225600000042, "can0", r.frame), r.line) << r.name;
}

TEST(Candump, ReadsTheFramesOfALogAndNothingElse) {
    struct Row {
        const char* line;
        bool frame;
        // The defaults let a rejected row state just its line and false; its other fields are not
        // compared.
        uint32_t id = 0;
        bool extended = false, fd = false;
        uint8_t flags = 0, len = 0;
        int64_t micros = 0;
    } rows[] = {
        {"(1798701244.674387) sim0 005##1CF01401F204E0000", true, 0x005, false, true, 1, 8, 1798701244674387},
        {"(1798701244.674387) can0 105#C001", true, 0x105, false, false, 0, 2, 1798701244674387},
        {"(0.5) vcan0 1ABCDEF0##0", true, 0x1ABCDEF0, true, true, 0, 0, 500000},
        {"(1.000001) can0 105##3C001\r", true, 0x105, false, true, 3, 2, 1000001},
        {"(1.123456789) can0 105#C0", true, 0x105, false, false, 0, 1, 1123456},  // nanoseconds: cut to micros
        {"  (2.000000) can0 105#C0  ", true, 0x105, false, false, 0, 1, 2000000},  // blanks around
        {"(1.0) can0 105#R", false},                      // remote frame
        {"(1.0) can0 20000080#0000000000000000", false},  // error frame
        {"(1.0) can0 800#00", false},                     // three digits, but no 11-bit identifier
        {"(1.0) can0 105##1C0G1", false},                 // not hex
        {"(1.0) can0 105##1C", false},                    // half a byte
        {"(1.0) can0 105##", false},                      // no flags
        {"(1.0) can0 105#00112233445566778899", false},   // classic frames carry 8 bytes at most
        {"(1.0) can0 1055#00", false},                    // four digits: neither kind
        {"(-1.0) can0 105#00", false},
        {"(1.0)can0", false},
        {"can0 105#C001", false},  // no time stamp
        {"", false},
    };
    // The digits after the point are a fraction, not a count: 0.5 must give 500000 microseconds,
    // and 1.123456789 is cut to 1123456 without rounding.
    for (const Row& row : rows) {
        const auto f = zu::wire::parseCandumpLine(row.line);
        ASSERT_EQ(f.has_value(), row.frame) << row.line;
        if (!f) continue;
        EXPECT_EQ(f->id, row.id) << row.line;
        EXPECT_EQ(f->extended, row.extended) << row.line;
        EXPECT_EQ(f->fd, row.fd) << row.line;
        EXPECT_EQ(f->flags, row.flags) << row.line;
        EXPECT_EQ(f->len, row.len) << row.line;
        EXPECT_EQ(f->micros, row.micros) << row.line;
    }
    // Looks at the interface name and the data, which the table leaves out. After flags digit 1
    // the bytes are E9 00 01 and four zeros, so index 2 holds 0x01.
    const auto f = zu::wire::parseCandumpLine("(2.0) can0 105##1E9000100000000");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->iface, "can0");
    EXPECT_EQ(f->data[0], 0xE9);
    EXPECT_EQ(f->data[2], 0x01);
}

// What the trace writes, the decoder reads back whole: identifier and its kind, frame kind, flags,
// every data byte and the time stamp to the microsecond.
TEST(Candump, EveryKindOfFrameReadsBackAsItWasWritten) {
    // The times cover both sides of a full second, 999999 and 1000000, and values such as 1 that
    // need leading zeros. The 29-bit 0x105 keeps its kind only because it is written with eight
    // digits.
    struct Row {
        const char* name;
        WireFrame frame;
        int64_t micros;
    } rows[] = {
        {"request", wire(0x005, false, {0xCF, 0x01}), 1767225600000042},
        {"no data", wire(0x105, false, {}), 0},
        {"longest", longest(), 999999},
        {"largest standard", wire(0x7FF, false, {1}), 1000000},
        {"29-bit with the bits of a reply", wire(0x105, true, {0xAB, 1}), 1},
        {"largest extended", wire(0x1FFFFFFF, true, {2}), 42},
        {"every flag", flagged(wire(0x105, false, {0xAB}), 0x0F), 5},
        {"classic", classic(wire(0x123, false, {0, 1, 2, 3, 4, 5, 6, 7})), 7},
    };
    for (const Row& r : rows) {
        const std::string line = zu::wire::candumpLine(r.micros, "vcan1", r.frame);
        const auto back = zu::wire::parseCandumpLine(line);
        ASSERT_TRUE(back) << r.name << ": " << line;
        EXPECT_EQ(back->micros, r.micros) << r.name;
        EXPECT_EQ(back->iface, "vcan1") << r.name;
        EXPECT_EQ(back->id, r.frame.id) << r.name;
        EXPECT_EQ(back->extended, r.frame.extended) << r.name;
        EXPECT_EQ(back->fd, r.frame.fd) << r.name;
        EXPECT_EQ(back->flags, r.frame.flags) << r.name;
        // Must stop the test on a mismatch, since the next line compares r.frame.len bytes and
        // those mean something only if both lengths agree.
        ASSERT_EQ(back->len, r.frame.len) << r.name;
        EXPECT_EQ(std::memcmp(back->data, r.frame.data, r.frame.len), 0) << r.name;
    }
}

}  // namespace
