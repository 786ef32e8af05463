// SPDX-License-Identifier: Apache-2.0
// Control parameters: the 0xCA writes and 0xCB reads, whose exports differ in payload, output form
// and the order and strictness of their reply checks, and the two parsers.
#include "fake_device.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using zutest::FakeDevice;
using zutest::frame;

namespace {

// SetControlParam puts these two bytes after the code unchanged, giving {0xCA, 0x02, 0x05}.
const uint8_t Param[2] = {0x02, 0x05};

// The checks index sent by position, so the order of the five calls is part of the test. Both
// outputs of the pair and both words start at a sentinel to catch a write by a send-only read.
TEST(ControlParams, RequestFrames) {
    FakeDevice dev(FakeDevice::Options{.id = 0x09});
    uint8_t pair[2] = {0xEE, 0xEE};
    uint16_t word = 0xEEEE;
    uint16_t second = 0xEEEE;
    EXPECT_EQ(ZuGripper_SetControlParam(&dev.bus, 0x09, Param, 0), ZU_RESULT_OK);
    EXPECT_EQ(ZuGripper_Control_Write(&dev.bus, 0x09, 0x1234, 0), ZU_RESULT_OK);
    EXPECT_EQ(ZuGripper_GetControlParam(&dev.bus, 0x09, pair, 0), ZU_RESULT_OK);
    EXPECT_EQ(ZuGripper_Control_Read(&dev.bus, 0x09, &word, 0), ZU_RESULT_OK);
    EXPECT_EQ(ZuGripper_Chioce_Read(&dev.bus, 0x09, &second, 0), ZU_RESULT_OK);
    ASSERT_EQ(dev.sent.size(), 5u);
    EXPECT_EQ(dev.sent[0], frame(0x09, {0xCA, 0x02, 0x05}));
    // Control_Write supplies the 0x02 itself and sends the word low byte first, so 0x1234 goes out
    // as 0x34, 0x12.
    EXPECT_EQ(dev.sent[1], frame(0x09, {0xCA, 0x02, 0x34, 0x12}));
    EXPECT_EQ(dev.sent[2], frame(0x09, {0xCB}));
    // Control_Read adds a second byte, 0x02, to its request, while GetControlParam and Chioce_Read
    // send the bare code.
    EXPECT_EQ(dev.sent[3], frame(0x09, {0xCB, 0x02}));
    EXPECT_EQ(dev.sent[4], frame(0x09, {0xCB}));
    // Send only: nothing decoded, nothing written.
    EXPECT_EQ(pair[0], 0xEE);
    EXPECT_EQ(pair[1], 0xEE);
    EXPECT_EQ(word, 0xEEEE);
    EXPECT_EQ(second, 0xEEEE);
    EXPECT_TRUE(dev.hooksIdle());
}

// ---- 0xCB: the three readers and the parser on the same replies ----------------------------------

constexpr ResultCode Ok = ZU_RESULT_OK, Refused = ZU_RESULT_REFUSED, Malformed = ZU_RESULT_MALFORMED;

struct ReadCase {
    const char* name;
    ServoFrame reply;
    // Expected verdicts for GetControlParam, Chioce_Read, Control_Read and the parser, in that
    // order. The initialisers are positional, so reordering these members silently changes what
    // every row means.
    ResultCode get, chioce, read, parser;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ControlRead : public ::testing::TestWithParam<ReadCase> {};

// One reply goes to three readers and the parser. Each reader gets its own device, so none of them
// depends on what an earlier exchange left behind.
TEST_P(ControlRead, EachReaderJudgesTheReplyItsOwnWay) {
    const ReadCase& c = GetParam();
    // Taken from the record whatever its len, so for a short reply these are bytes the frame did
    // not announce. They are compared only where the expected verdict is Ok, which in the table
    // means a len of at least 4.
    const uint8_t d2 = c.reply.data[2], d3 = c.reply.data[3];
    {
        FakeDevice dev;
        dev.replyFrames({c.reply});
        uint8_t pair[2] = {0xEE, 0xEE};
        EXPECT_EQ(ZuGripper_GetControlParam(&dev.bus, 5, pair, 100), c.get) << "GetControlParam";
        // Outside Ok both bytes must still hold the sentinel, so a refused or malformed reply may
        // not leave a half-written pair.
        EXPECT_EQ(pair[0], c.get == Ok ? d2 : 0xEE);
        EXPECT_EQ(pair[1], c.get == Ok ? d3 : 0xEE);
    }
    {
        FakeDevice dev;
        dev.replyFrames({c.reply});
        uint16_t second = 0xEEEE;
        EXPECT_EQ(ZuGripper_Chioce_Read(&dev.bus, 5, &second, 100), c.chioce) << "Chioce_Read";
        EXPECT_EQ(second, c.chioce == Ok ? d3 : 0xEEEE) << "the second byte, zero-extended";
    }
    {
        FakeDevice dev;
        dev.replyFrames({c.reply});
        uint16_t word = 0xEEEE;
        EXPECT_EQ(ZuGripper_Control_Read(&dev.bus, 5, &word, 100), c.read) << "Control_Read";
        // The word is data[2] plus data[3] as the high byte: 0x11 and 0x22 give 0x2211. The shift
        // binds tighter than the bitwise or, so the expression needs no inner parentheses.
        EXPECT_EQ(word, c.read == Ok ? (d2 | d3 << 8) : 0xEEEE);
    }
    uint8_t parsed[2] = {0xEE, 0xEE};
    uint16_t idOut = 0;
    EXPECT_EQ(AsynParse_ZuGripper_GetControlParam(&c.reply, &idOut, parsed), c.parser) << "parser";
    // Expected for malformed and refused rows as well, because the parser writes the id before it
    // judges the reply.
    EXPECT_EQ(idOut, 0x105);
    EXPECT_EQ(parsed[0], c.parser == Ok ? d2 : 0xEE);
    EXPECT_EQ(parsed[1], c.parser == Ok ? d3 : 0xEE);
}

// The readers ask for four bytes first, the parser for the flag first. For {0xCB, 0x00} the
// readers therefore say Malformed and the parser Refused. With the full {0xCB, 0x00, 0x11, 0x22}
// Control_Read alone returns Ok, with 0x2211, because it does not look at the flag, so its caller
// cannot see the refusal.
INSTANTIATE_TEST_SUITE_P(
    Replies, ControlRead,
    ::testing::Values(
        ReadCase{"accepted", frame(0x105, {0xCB, 0x01, 0x11, 0x22}), Ok, Ok, Ok, Ok},
        ReadCase{"refusal_still_gives_the_length_only_reader_its_value", frame(0x105, {0xCB, 0x00, 0x11, 0x22}), Refused,
                 Refused, Ok, Refused},
        ReadCase{"short_refusal_length_first_vs_flag_first", frame(0x105, {0xCB, 0x00}), Malformed, Malformed, Malformed,
                 Refused},
        ReadCase{"len_3_refusal", frame(0x105, {0xCB, 0x00, 0x11}), Malformed, Malformed, Malformed, Refused},
        ReadCase{"short_success", frame(0x105, {0xCB, 0x01, 0x11}), Malformed, Malformed, Malformed, Malformed},
        ReadCase{"longer_reply_takes_data2_and_data3", frame(0x105, {0xCB, 0x07, 0xAB, 0xCD, 0x99}), Ok, Ok, Ok, Ok}),
    [](const auto& info) { return std::string(info.param.name); });

// Starting from 0xFFFF exposes a store of the low byte alone, which would leave 0xFF in the high
// byte. The reply byte 0xF0 has its top bit set, so sign extension would give 0xFFF0 and fail as
// well.
TEST(ControlParams, ChioceReadClearsTheHighByte) {
    FakeDevice dev;
    dev.reply({0xCB, 0x01, 0x11, 0xF0});
    uint16_t second = 0xFFFF;
    EXPECT_EQ(ZuGripper_Chioce_Read(&dev.bus, 5, &second, 100), Ok);
    EXPECT_EQ(second, 0x00F0);
}

// ---- 0xCA: the strict write, the flag-only write and the parser --------------------------------

struct WriteCase {
    const char* name;
    ServoFrame reply;
    // Expected verdicts for SetControlParam, Control_Write and the parser. In the table the first
    // and last agree on every row, and the middle one departs from them at len 1.
    ResultCode set, write, parser;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class ControlWrite : public ::testing::TestWithParam<WriteCase> {};

// The same reply is judged by both writes. A one-byte reply is Malformed to SetControlParam, while
// Control_Write takes its verdict from data[1]: 0x00 gives Refused and 0x07 gives Ok.
TEST_P(ControlWrite, StrictAndFlagOnlyWrites) {
    const WriteCase& c = GetParam();
    {
        FakeDevice dev;
        dev.replyFrames({c.reply});
        EXPECT_EQ(ZuGripper_SetControlParam(&dev.bus, 5, Param, 100), c.set) << "SetControlParam";
    }
    {
        FakeDevice dev;
        dev.replyFrames({c.reply});
        EXPECT_EQ(ZuGripper_Control_Write(&dev.bus, 5, 0x1234, 100), c.write) << "Control_Write";
    }
    uint16_t idOut = 0;
    EXPECT_EQ(AsynParse_ZuGripper_SetControlParam(&c.reply, &idOut), c.parser) << "parser";
    EXPECT_EQ(idOut, 0x105);
}

// A frame's bytes past its len are still in the received record; the flag-only write reads data[1] there.
INSTANTIATE_TEST_SUITE_P(Replies, ControlWrite,
                         ::testing::Values(WriteCase{"accepted", frame(0x105, {0xCA, 0x01}), Ok, Ok, Ok},
                                           WriteCase{"refused", frame(0x105, {0xCA, 0x00}), Refused, Refused, Refused},
                                           WriteCase{"len_1_zero_byte", frame(0x105, {0xCA, 0x00}, 1), Malformed, Refused,
                                                     Malformed},
                                           WriteCase{"len_1_set_byte", frame(0x105, {0xCA, 0x07}, 1), Malformed, Ok,
                                                     Malformed}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Arguments and the exchange's own outcomes ----------------------------------------------------

TEST(ControlParams, NullArgumentsSendAndWriteNothing) {
    FakeDevice dev;
    uint8_t pair[2] = {0xEE, 0xEE};
    uint16_t word = 0xEEEE;
    // The pointers are required in send-only calls too, although a read with a timeout of 0 would
    // write nothing through its output.
    for (uint16_t timeout : {uint16_t{0}, uint16_t{100}}) {
        EXPECT_EQ(ZuGripper_SetControlParam(nullptr, 5, Param, timeout), ZU_RESULT_NULL_ARGUMENT);
        EXPECT_EQ(ZuGripper_SetControlParam(&dev.bus, 5, nullptr, timeout), ZU_RESULT_NULL_ARGUMENT);
        EXPECT_EQ(ZuGripper_Control_Write(nullptr, 5, 0x1234, timeout), ZU_RESULT_NULL_ARGUMENT);
        EXPECT_EQ(ZuGripper_GetControlParam(nullptr, 5, pair, timeout), ZU_RESULT_NULL_ARGUMENT);
        EXPECT_EQ(ZuGripper_GetControlParam(&dev.bus, 5, nullptr, timeout), ZU_RESULT_NULL_ARGUMENT);
        EXPECT_EQ(ZuGripper_Control_Read(nullptr, 5, &word, timeout), ZU_RESULT_NULL_ARGUMENT);
        EXPECT_EQ(ZuGripper_Control_Read(&dev.bus, 5, nullptr, timeout), ZU_RESULT_NULL_ARGUMENT);
        EXPECT_EQ(ZuGripper_Chioce_Read(nullptr, 5, &word, timeout), ZU_RESULT_NULL_ARGUMENT);
        EXPECT_EQ(ZuGripper_Chioce_Read(&dev.bus, 5, nullptr, timeout), ZU_RESULT_NULL_ARGUMENT);
    }
    EXPECT_TRUE(dev.sent.empty());
    EXPECT_EQ(pair[0], 0xEE);
    EXPECT_EQ(word, 0xEEEE);

    // This frame carries 0xCB, which the 0xCA parser would call Malformed. That parser still has
    // to answer NULL_ARGUMENT below, so the null check comes before the code check.
    const ServoFrame valid = frame(0x105, {0xCB, 0x01, 0x11, 0x22});
    uint16_t idOut = 0xEEEE;
    EXPECT_EQ(AsynParse_ZuGripper_GetControlParam(&valid, &idOut, nullptr), ZU_RESULT_NULL_ARGUMENT);
    EXPECT_EQ(AsynParse_ZuGripper_GetControlParam(&valid, nullptr, pair), ZU_RESULT_NULL_ARGUMENT);
    EXPECT_EQ(AsynParse_ZuGripper_GetControlParam(nullptr, &idOut, pair), ZU_RESULT_NULL_ARGUMENT);
    EXPECT_EQ(AsynParse_ZuGripper_SetControlParam(&valid, nullptr), ZU_RESULT_NULL_ARGUMENT);
    EXPECT_EQ(AsynParse_ZuGripper_SetControlParam(nullptr, &idOut), ZU_RESULT_NULL_ARGUMENT);
    // idOut was valid in calls where another pointer was null, and it must not be written in those
    // either.
    EXPECT_EQ(idOut, 0xEEEE);
    EXPECT_EQ(pair[0], 0xEE);
}

TEST(ControlParams, ParsersWriteIdOutThenRejectAnotherCode) {
    // The frame has four bytes and a set flag, so the code 0xCC is the one thing either parser can
    // object to. The id 0x30107 is cut to its low 16 bits, 0x0107.
    const ServoFrame otherCode = frame(0x30107, {0xCC, 0x01, 0x11, 0x22});
    uint8_t pair[2] = {0xEE, 0xEE};
    uint16_t idOut = 0;
    EXPECT_EQ(AsynParse_ZuGripper_GetControlParam(&otherCode, &idOut, pair), Malformed);
    EXPECT_EQ(idOut, 0x0107);
    EXPECT_EQ(pair[0], 0xEE);
    // Cleared so that the second parser has to write the id itself.
    idOut = 0;
    EXPECT_EQ(AsynParse_ZuGripper_SetControlParam(&otherCode, &idOut), Malformed);
    EXPECT_EQ(idOut, 0x0107);
}

// One device serves all three readers, and the failure script is run again before each call so
// that each reader meets the failure. The idle check comes after the last call and so catches a
// slot kept by any of them.
TEST(ControlParams, OutputsUntouchedWithoutAReply) {
    for (const zutest::TransportFailure& row : zutest::kTransportFailures) {
        FakeDevice dev;
        row.script(dev);
        uint8_t pair[2] = {0xEE, 0xEE};
        EXPECT_EQ(ZuGripper_GetControlParam(&dev.bus, 5, pair, 100), row.result) << row.name;
        row.script(dev);
        uint16_t word = 0xEEEE;
        EXPECT_EQ(ZuGripper_Control_Read(&dev.bus, 5, &word, 100), row.result) << row.name;
        row.script(dev);
        uint16_t second = 0xEEEE;
        EXPECT_EQ(ZuGripper_Chioce_Read(&dev.bus, 5, &second, 100), row.result) << row.name;
        EXPECT_EQ(pair[0], 0xEE);
        EXPECT_EQ(pair[1], 0xEE);
        EXPECT_EQ(word, 0xEEEE);
        EXPECT_EQ(second, 0xEEEE);
        EXPECT_TRUE(dev.hooksIdle()) << row.name;
    }
}

}  // namespace
