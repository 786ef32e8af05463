// SPDX-License-Identifier: Apache-2.0
// Motion curve setting (0xCD write, 0xCE read) and motion list (0xD0): request frames, the reader's
// length-before-flag order against its parser's flag-before-length, and the acknowledgements.
#include "fake_device.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using zutest::FakeDevice;
using zutest::frame;

namespace {

// The list arguments 2 and 5 differ, so swapping them would change the expected {0xD0, 0x02,
// 0x05}. The order of the calls matters, because sent is checked by index.
TEST(MotionCurves, RequestFrames) {
    FakeDevice dev(FakeDevice::Options{.id = 0x31});
    uint8_t curve = 0xEE;
    EXPECT_EQ(ZuGripper_SetMotionCurve(&dev.bus, 0x31, 4, 0), ZU_RESULT_OK);
    EXPECT_EQ(ZuGripper_GetMotionCurve(&dev.bus, 0x31, &curve, 0), ZU_RESULT_OK);
    EXPECT_EQ(ZuGripper_ApplyMotionList(&dev.bus, 0x31, 2, 5, 0), ZU_RESULT_OK);
    ASSERT_EQ(dev.sent.size(), 3u);
    EXPECT_EQ(dev.sent[0], frame(0x31, {0xCD, 0x04}));
    EXPECT_EQ(dev.sent[1], frame(0x31, {0xCE}));
    EXPECT_EQ(dev.sent[2], frame(0x31, {0xD0, 0x02, 0x05}));
    EXPECT_EQ(curve, 0xEE) << "a send-only read writes nothing";
    EXPECT_TRUE(dev.hooksIdle());
}

// The reader and its parser on the same frame: the reader wants three bytes before it looks at the
// flag, the parser looks at the flag as soon as it has two.
struct CurveCase {
    const char* name;
    ServoFrame reply;
    // Kept apart from the parser's verdict because the two can differ for one frame. A row in
    // which they differ is intended, not a slip.
    ResultCode reader;
    ResultCode parser;
    // The failing rows put 0 here as a filler. It is not compared, since the output is then
    // expected to keep its sentinel.
    uint8_t curve;  // on 0
};

void PrintTo(const CurveCase& c, std::ostream* os) { *os << c.name; }

class CurveReply : public ::testing::TestWithParam<CurveCase> {};

// The reader gets the frame through a device and the parser gets it directly, so both judge
// identical bytes. Each has its own output variable, and a value written by one cannot hide a
// missing write by the other.
TEST_P(CurveReply, ReaderAndParser) {
    const CurveCase& c = GetParam();
    FakeDevice dev;
    dev.replyFrames({c.reply});
    uint8_t curve = 0xEE;
    EXPECT_EQ(ZuGripper_GetMotionCurve(&dev.bus, 5, &curve, 100), c.reader);
    // The curve is data[2], stored only after both the length and the flag have passed.
    EXPECT_EQ(curve, c.reader == ZU_RESULT_OK ? c.curve : 0xEE);
    EXPECT_TRUE(dev.hooksIdle());

    uint8_t parsed = 0xEE;
    uint16_t idOut = 0;
    EXPECT_EQ(AsynParse_ZuGripper_GetMotionCurve(&c.reply, &idOut, &parsed), c.parser);
    EXPECT_EQ(idOut, 0x105);
    EXPECT_EQ(parsed, c.parser == ZU_RESULT_OK ? c.curve : 0xEE);
}

// The deciding row is {0xCE, 0x00}. The reader needs three bytes and calls it MALFORMED, while the
// parser sees the zero flag and calls it REFUSED. With a third byte present both say REFUSED, and
// with a set flag but two bytes both say MALFORMED.
INSTANTIATE_TEST_SUITE_P(
    Cases, CurveReply,
    ::testing::Values(CurveCase{"accepted", frame(0x105, {0xCE, 0x01, 0x07}), ZU_RESULT_OK, ZU_RESULT_OK, 7},
                      CurveCase{"longer_reply_takes_data2", frame(0x105, {0xCE, 0x01, 0x09, 0x44}), ZU_RESULT_OK,
                                ZU_RESULT_OK, 9},
                      CurveCase{"refusal_of_len_2_length_first_vs_flag_first", frame(0x105, {0xCE, 0x00}),
                                ZU_RESULT_MALFORMED, ZU_RESULT_REFUSED, 0},
                      CurveCase{"full_refusal", frame(0x105, {0xCE, 0x00, 0x07}), ZU_RESULT_REFUSED, ZU_RESULT_REFUSED, 0},
                      CurveCase{"short_success", frame(0x105, {0xCE, 0x01}), ZU_RESULT_MALFORMED, ZU_RESULT_MALFORMED, 0},
                      CurveCase{"len_1", frame(0x105, {0xCE, 0x01, 0x07}, 1), ZU_RESULT_MALFORMED, ZU_RESULT_MALFORMED, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The two acknowledged writes and their parsers, on the same frames.
using Write = ResultCode (*)(ServoBus*, uint16_t timeout);
using Parser = ResultCode (*)(const ServoFrame*, uint16_t*);

// Joins a write, its parser and their common code, so the tests below can loop over both commands.
// A new acknowledged command needs just one more row.
struct AckExport {
    const char* name;
    uint8_t code;
    Write write;
    Parser parser;
};

// The bindings fix the device id at 5, which goes with the 0x105 in the scripted replies. The
// other arguments do not matter here, because RequestFrames covers the payloads.
const AckExport AckExports[] = {
    {"SetMotionCurve", 0xCD, [](ServoBus* b, uint16_t t) { return ZuGripper_SetMotionCurve(b, 5, 1, t); },
     AsynParse_ZuGripper_SetMotionCurve},
    {"ApplyMotionList", 0xD0, [](ServoBus* b, uint16_t t) { return ZuGripper_ApplyMotionList(b, 5, 1, 2, t); },
     AsynParse_ZuGripper_ApplyMotionList},
};

TEST(MotionCurves, AcknowledgementsAreStrict) {
    for (const AckExport& e : AckExports) {
        // Built inside the loop because the frames contain the code of the current export.
        const struct {
            const char* name;
            ServoFrame reply;
            ResultCode rc;
        } rows[] = {
            {"accepted", frame(0x105, {e.code, 0x01}), ZU_RESULT_OK},
            {"refused", frame(0x105, {e.code, 0x00}), ZU_RESULT_REFUSED},
            {"len_1_even_with_a_set_byte", frame(0x105, {e.code, 0x01}, 1), ZU_RESULT_MALFORMED},
        };
        for (const auto& row : rows) {
            FakeDevice dev;
            dev.replyFrames({row.reply});
            // Write and parser are held to the same expected result, so neither may be relaxed to
            // flag-only by itself: the len_1 row carries a set byte and must still be MALFORMED.
            EXPECT_EQ(e.write(&dev.bus, 100), row.rc) << e.name << ' ' << row.name;
            uint16_t idOut = 0;
            EXPECT_EQ(e.parser(&row.reply, &idOut), row.rc) << e.name << ' ' << row.name;
            EXPECT_EQ(idOut, 0x105);
        }
    }
}

TEST(MotionCurves, ParsersWriteIdOutThenRejectAnotherCode) {
    // One frame serves all three parsers, as 0xCF is none of 0xCD, 0xCE and 0xD0. Its three bytes
    // and set flag would otherwise satisfy even the curve parser. The id 0x20106 is reported as
    // 0x0106.
    const ServoFrame otherCode = frame(0x20106, {0xCF, 0x01, 0x07});
    uint16_t idOut = 0;
    uint8_t curve = 0xEE;
    EXPECT_EQ(AsynParse_ZuGripper_GetMotionCurve(&otherCode, &idOut, &curve), ZU_RESULT_MALFORMED);
    EXPECT_EQ(idOut, 0x0106);
    EXPECT_EQ(curve, 0xEE);
    for (const AckExport& e : AckExports) {
        // Cleared in each pass, since the previous parser has already left 0x0106 here.
        idOut = 0;
        EXPECT_EQ(e.parser(&otherCode, &idOut), ZU_RESULT_MALFORMED) << e.name;
        EXPECT_EQ(idOut, 0x0106) << e.name;
    }
}

TEST(MotionCurves, NullArgumentsSendAndWriteNothing) {
    FakeDevice dev;
    uint8_t curve = 0xEE;
    for (uint16_t timeout : {uint16_t{0}, uint16_t{100}}) {
        // A null output is rejected even when the timeout is 0 and no reply would be decoded.
        EXPECT_EQ(ZuGripper_GetMotionCurve(&dev.bus, 5, nullptr, timeout), ZU_RESULT_NULL_ARGUMENT);
        EXPECT_EQ(ZuGripper_GetMotionCurve(nullptr, 5, &curve, timeout), ZU_RESULT_NULL_ARGUMENT);
        for (const AckExport& e : AckExports) EXPECT_EQ(e.write(nullptr, timeout), ZU_RESULT_NULL_ARGUMENT) << e.name;
    }
    EXPECT_TRUE(dev.sent.empty());
    EXPECT_EQ(curve, 0xEE);

    const ServoFrame valid = frame(0x105, {0xCE, 0x01, 0x07});
    uint16_t idOut = 0xEEEE;
    EXPECT_EQ(AsynParse_ZuGripper_GetMotionCurve(&valid, &idOut, nullptr), ZU_RESULT_NULL_ARGUMENT);
    EXPECT_EQ(AsynParse_ZuGripper_GetMotionCurve(&valid, nullptr, &curve), ZU_RESULT_NULL_ARGUMENT);
    EXPECT_EQ(AsynParse_ZuGripper_GetMotionCurve(nullptr, &idOut, &curve), ZU_RESULT_NULL_ARGUMENT);
    // The frame's code 0xCE belongs to neither of these parsers, so NULL_ARGUMENT rather than
    // MALFORMED shows that pointers are checked first.
    for (const AckExport& e : AckExports) {
        EXPECT_EQ(e.parser(nullptr, &idOut), ZU_RESULT_NULL_ARGUMENT);
        EXPECT_EQ(e.parser(&valid, nullptr), ZU_RESULT_NULL_ARGUMENT);
    }
    EXPECT_EQ(idOut, 0xEEEE);
    EXPECT_EQ(curve, 0xEE);
}

// Runs the shared table of transport failures. The reader must pass on the transport's own result,
// leave the curve alone and give back its hook slot.
TEST(MotionCurves, ReaderOutputUntouchedWithoutAReply) {
    for (const zutest::TransportFailure& row : zutest::kTransportFailures) {
        FakeDevice dev;
        row.script(dev);
        uint8_t curve = 0xEE;
        EXPECT_EQ(ZuGripper_GetMotionCurve(&dev.bus, 5, &curve, 100), row.result) << row.name;
        EXPECT_EQ(curve, 0xEE) << row.name;
        EXPECT_TRUE(dev.hooksIdle()) << row.name;
    }
}

}  // namespace
