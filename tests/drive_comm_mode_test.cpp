// SPDX-License-Identifier: Apache-2.0
// Communication mode: four bytes copied in order between the caller's record and the frame.
// Replies to waiting calls come from the fixture's responder thread (serve), so that a reply a
// call does not take ends it with a timeout rather than leaving it waiting.
#include "fake_device.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using zutest::FakeDevice;
using zutest::frame;

// Drives the calls that read and write a four-byte mode record, along two paths: the synchronous
// get and set, which send through the fake device's bus, and the parsers, which judge a reply
// frame handed straight to them. The tables feed one frame to both paths, so any difference in
// their order of checks shows in the expected codes. Output records start from a sentinel, which
// lets a test prove that a failed call wrote nothing. The comparison and print helpers come first
// because the gtest macros need them to compare records and show their bytes.
static bool operator==(const CommMode& a, const CommMode& b) {
    return a.bytes[0] == b.bytes[0] && a.bytes[1] == b.bytes[1] && a.bytes[2] == b.bytes[2] && a.bytes[3] == b.bytes[3];
}
// gtest finds this through argument-dependent lookup, so it stands outside the unnamed namespace
// below. The int conversions make each byte print as a number; a character-sized type would
// otherwise be streamed as a character.
static void PrintTo(const CommMode& m, std::ostream* os) {
    *os << "{" << int{m.bytes[0]} << ", " << int{m.bytes[1]} << ", " << int{m.bytes[2]} << ", " << int{m.bytes[3]} << "}";
}

namespace {

// Differs from kReplied in all four positions, so even a partly copied record fails a comparison
// with it.
constexpr CommMode kUntouched{{0xEE, 0xEE, 0xEE, 0xEE}};
// What a full reply carries after its code and flag: data[2] to data[5], in frame order.
constexpr CommMode kReplied{{0x01, 0x02, 0x03, 0x04}};

TEST(CommMode, TimeoutZeroSendsTheExactRequestAndWritesNothing) {
    // Replies carry 0x100 plus the device id: 0x42 answers as 0x142 here, and the calls to id 5
    // further down are answered as 0x105.
    FakeDevice dev(FakeDevice::Options{.id = 0x42});
    const CommMode written{{0x01, 0x02, 0x03, 0x04}};
    // With a timeout of 0 the result reports the sending alone, so OK is expected although no
    // reply has been supplied yet.
    EXPECT_EQ(ZuGripper_SetCommMode(&dev.bus, 0x42, &written, 0), ZU_RESULT_OK);
    // A reply that arrives while nobody waits must not reach the caller's record.
    dev.replyFrames({frame(0x142, {0xC2, 0x01, 0x01, 0x02, 0x03, 0x04})});
    CommMode mode = kUntouched;
    EXPECT_EQ(ZuGripper_GetCommMode(&dev.bus, 0x42, &mode, 0), ZU_RESULT_OK);
    EXPECT_EQ(mode, kUntouched);
    // ASSERT rather than EXPECT, because the next lines index both entries and must not run if
    // fewer frames were recorded.
    ASSERT_EQ(dev.sent.size(), 2u);
    // The write request has no flag byte: the mode starts at data[1], one position earlier than in
    // a get reply.
    EXPECT_EQ(dev.sent[0], frame(0x42, {0xC1, 0x01, 0x02, 0x03, 0x04}));
    EXPECT_EQ(dev.sent[1], frame(0x42, {0xC2}));
    EXPECT_TRUE(dev.hooksIdle());
}

// One reply with the verdict of each path. The two verdicts part only for a failure flag on a
// reply of two to five bytes.
struct GetCase {
    const char* name;
    ServoFrame reply;
    ResultCode sync;    // code, length 6, then flag
    ResultCode parser;  // code, length 2, flag, then length 6
};

// Take "failure one byte short", length 5 with flag 0. The synchronous get sees 5 < 6 and answers
// MALFORMED; the parser is content with 5 >= 2, reads the flag and answers REFUSED before it asks
// for 6 bytes.
TEST(CommMode, GetTestsLengthBeforeFlagItsParserFlagBeforeLength) {
    // The optional last argument of frame shortens the length while the listed bytes stay in the
    // record. "code only" therefore holds a set flag at data[1] that neither path may believe.
    const std::vector<GetCase> cases = {
        {"full reply", frame(0x105, {0xC2, 0x01, 0x01, 0x02, 0x03, 0x04}), ZU_RESULT_OK, ZU_RESULT_OK},
        {"longer reply", frame(0x105, {0xC2, 0x01, 0x01, 0x02, 0x03, 0x04, 0x09}), ZU_RESULT_OK, ZU_RESULT_OK},
        {"success one byte short", frame(0x105, {0xC2, 0x01, 0x01, 0x02, 0x03, 0x04}, 5), ZU_RESULT_MALFORMED,
         ZU_RESULT_MALFORMED},
        {"failure at full length", frame(0x105, {0xC2, 0x00, 0x01, 0x02, 0x03, 0x04}), ZU_RESULT_REFUSED,
         ZU_RESULT_REFUSED},
        {"failure one byte short", frame(0x105, {0xC2, 0x00, 0x01, 0x02, 0x03, 0x04}, 5), ZU_RESULT_MALFORMED,
         ZU_RESULT_REFUSED},
        {"bare failure", frame(0x105, {0xC2, 0x00}), ZU_RESULT_MALFORMED, ZU_RESULT_REFUSED},
        {"code only", frame(0x105, {0xC2, 0x01, 0x01, 0x02, 0x03, 0x04}, 1), ZU_RESULT_MALFORMED, ZU_RESULT_MALFORMED},
    };
    for (const GetCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new device for each row keeps a reply that one call left untaken from answering the
        // next.
        FakeDevice dev;
        dev.serve({c.reply});
        CommMode mode = kUntouched;
        EXPECT_EQ(ZuGripper_GetCommMode(&dev.bus, 5, &mode, 100), c.sync);
        EXPECT_EQ(mode, c.sync == ZU_RESULT_OK ? kReplied : kUntouched);

        uint16_t idOut = 0;
        CommMode parsed = kUntouched;
        EXPECT_EQ(AsynParse_ZuGripper_GetCommMode(&c.reply, &idOut, &parsed), c.parser);
        // The identifier is expected for refused and malformed replies too, so a caller can tell
        // which device sent a bad frame.
        EXPECT_EQ(idOut, 0x105);
        EXPECT_EQ(parsed, c.parser == ZU_RESULT_OK ? kReplied : kUntouched);
    }
}

// A single expected code is enough here, since the synchronous set, its parser and the generic Ack
// parser must all agree.
struct AckCase {
    const char* name;
    ServoFrame reply;
    ResultCode expected;
};

// Strict means that the length must reach 2 before the flag counts. In the last row data[1] is 1
// but the length is 1, so the answer is MALFORMED and not OK.
TEST(CommMode, SetReplyIsAStrictAcknowledgement) {
    const AckCase cases[] = {
        {"success", frame(0x105, {0xC1, 0x01}), ZU_RESULT_OK},
        {"success with extra bytes", frame(0x105, {0xC1, 0x01, 0x55}), ZU_RESULT_OK},
        {"failure", frame(0x105, {0xC1, 0x00}), ZU_RESULT_REFUSED},
        {"code only, flag byte set in the record", frame(0x105, {0xC1, 0x01}, 1), ZU_RESULT_MALFORMED},
    };
    const CommMode written{{1, 2, 3, 4}};
    for (const AckCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevice dev;
        dev.serve({c.reply});
        EXPECT_EQ(ZuGripper_SetCommMode(&dev.bus, 5, &written, 100), c.expected);

        uint16_t idOut = 0;
        EXPECT_EQ(AsynParse_ZuGripper_SetCommMode(&c.reply, &idOut), c.expected);
        EXPECT_EQ(idOut, 0x105);
        // Cleared so that the second parser has to write the identifier itself.
        idOut = 0;
        EXPECT_EQ(AsynParse_ZuGripper_Ack(&c.reply, &idOut), c.expected);
        EXPECT_EQ(idOut, 0x105);
    }
}

// Both frames have full length and a set flag, so the code in data[0] is the only ground for
// rejecting them. The identifier is still reported.
TEST(CommMode, ParsersTakeOnlyTheirOwnCode) {
    const ServoFrame getReply = frame(0x105, {0xC2, 0x01, 0x01, 0x02, 0x03, 0x04});
    const ServoFrame setReply = frame(0x105, {0xC1, 0x01, 0x01, 0x02, 0x03, 0x04});
    uint16_t idOut = 0;
    EXPECT_EQ(AsynParse_ZuGripper_SetCommMode(&getReply, &idOut), ZU_RESULT_MALFORMED);
    EXPECT_EQ(idOut, 0x105);
    idOut = 0;
    CommMode mode = kUntouched;
    EXPECT_EQ(AsynParse_ZuGripper_GetCommMode(&setReply, &idOut, &mode), ZU_RESULT_MALFORMED);
    EXPECT_EQ(idOut, 0x105);
    EXPECT_EQ(mode, kUntouched);
}

// Runs with and without waiting, since the pointer checks must come before the send in both modes.
TEST(CommMode, NullPointersGive252AndSendNothing) {
    for (uint16_t timeout : {uint16_t{0}, uint16_t{100}}) {
        SCOPED_TRACE("timeout " + std::to_string(timeout));
        FakeDevice dev;
        // Serves as the source for the set and the destination for the get; neither may change it.
        CommMode mode = kUntouched;
        EXPECT_EQ(ZuGripper_SetCommMode(nullptr, 5, &mode, timeout), ZU_RESULT_NULL_ARGUMENT);
        EXPECT_EQ(ZuGripper_SetCommMode(&dev.bus, 5, nullptr, timeout), ZU_RESULT_NULL_ARGUMENT);
        EXPECT_EQ(ZuGripper_GetCommMode(nullptr, 5, &mode, timeout), ZU_RESULT_NULL_ARGUMENT);
        EXPECT_EQ(ZuGripper_GetCommMode(&dev.bus, 5, nullptr, timeout), ZU_RESULT_NULL_ARGUMENT);
        EXPECT_TRUE(dev.sent.empty());
        EXPECT_TRUE(dev.hooksIdle());
        EXPECT_EQ(mode, kUntouched);
    }
}

// The frames themselves are valid, so the null pointer alone decides. A call with one null output
// must also leave the other output alone, which means that the pointers are checked before
// anything is written.
TEST(CommMode, ParserNullPointersGive252AndWriteNothing) {
    const ServoFrame getReply = frame(0x105, {0xC2, 0x01, 0x01, 0x02, 0x03, 0x04});
    const ServoFrame setReply = frame(0x105, {0xC1, 0x01});
    uint16_t idOut = 0x7777;
    CommMode mode = kUntouched;
    EXPECT_EQ(AsynParse_ZuGripper_GetCommMode(&getReply, nullptr, &mode), ZU_RESULT_NULL_ARGUMENT);
    EXPECT_EQ(AsynParse_ZuGripper_GetCommMode(&getReply, &idOut, nullptr), ZU_RESULT_NULL_ARGUMENT);
    EXPECT_EQ(AsynParse_ZuGripper_GetCommMode(nullptr, &idOut, &mode), ZU_RESULT_NULL_ARGUMENT);
    EXPECT_EQ(AsynParse_ZuGripper_SetCommMode(&setReply, nullptr), ZU_RESULT_NULL_ARGUMENT);
    EXPECT_EQ(AsynParse_ZuGripper_SetCommMode(nullptr, &idOut), ZU_RESULT_NULL_ARGUMENT);
    // One check after all five calls is enough: a write by any of them would have replaced the
    // sentinel with 0x105.
    EXPECT_EQ(idOut, 0x7777);
    EXPECT_EQ(mode, kUntouched);
}

// The scripted faults are met in order, one per call: the first get cannot send, the second sends
// but gets no answer.
TEST(CommMode, TransportFailuresLeaveTheModeUntouched) {
    FakeDevice dev;
    dev.refuse();
    dev.silence();
    CommMode mode = kUntouched;
    EXPECT_EQ(ZuGripper_GetCommMode(&dev.bus, 5, &mode, 100), ZU_RESULT_SEND_FAILED);
    EXPECT_EQ(ZuGripper_GetCommMode(&dev.bus, 5, &mode, 100), ZU_RESULT_TIMEOUT);
    EXPECT_EQ(mode, kUntouched);
    EXPECT_TRUE(dev.hooksIdle());
}

}  // namespace
