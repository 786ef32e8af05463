// SPDX-License-Identifier: Apache-2.0
// The calibration polynomial: one coefficient entry written with 0xB3 and read with 0xB4. The
// coefficient is carried as its 32-bit pattern, so the tests speak in bit patterns, NaNs included.
#include "fake_device.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using zutest::FakeDevice;
using zutest::frame;

namespace {

constexpr uint8_t Dev = 0x22;
constexpr uint16_t ReplyId = 0x100 + Dev;
constexpr uint32_t UntouchedBits = 0xDEADBEEF;

float fromBits(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}
uint32_t bitsOf(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}
uint8_t byteOf(uint32_t bits, int k) { return static_cast<uint8_t>(bits >> (8 * k)); }

// The three outputs of a read, pre-filled so that any write shows.
struct Entry {
    uint8_t second = 0xEE;
    float coefficient = fromBits(UntouchedBits);
    uint8_t trailer = 0xEE;
};
bool sameBits(const Entry& a, const Entry& b) {
    return a.second == b.second && bitsOf(a.coefficient) == bitsOf(b.coefficient) && a.trailer == b.trailer;
}
std::string show(const Entry& e) {
    char text[64];
    std::snprintf(text, sizeof text, "{second %02x, bits %08x, trailer %02x}", e.second, bitsOf(e.coefficient), e.trailer);
    return text;
}
#define EXPECT_ENTRY(actual, expected) EXPECT_TRUE(sameBits(actual, expected)) << show(actual) << " vs " << show(expected)

ResultCode read(ServoBus* bus, Entry& e, uint16_t timeout, uint8_t selector = 0x03) {
    return ZuGripper_GetCalibrationPolynomial(bus, Dev, selector, &e.second, &e.coefficient, &e.trailer, timeout);
}
ResultCode parse(const ServoFrame& f, uint16_t& idOut, Entry& e) {
    return AsynParse_ZuGripper_GetCalibrationPolynomial(&f, &idOut, &e.second, &e.coefficient, &e.trailer);
}

ServoFrame entryReply(uint8_t flag, uint8_t second, uint32_t bits, uint8_t trailer, std::optional<uint8_t> len = std::nullopt) {
    return frame(ReplyId,
                 {0xB4, flag, second, byteOf(bits, 0), byteOf(bits, 1), byteOf(bits, 2), byteOf(bits, 3), trailer}, len);
}

FakeDevice::Options device() { return FakeDevice::Options{.id = Dev}; }

TEST(CalibrationPolynomial, RequestsCarryTheirSelectorsAndTheCoefficientLowByteFirst) {
    FakeDevice dev(device());
    EXPECT_EQ(ZuGripper_SetCalibrationPolynomial(&dev.bus, Dev, 0x11, 0x22, 1.0f, 0x33, 0), ZU_RESULT_OK);
    Entry e;
    EXPECT_EQ(read(&dev.bus, e, 0, 0x44), ZU_RESULT_OK);
    ASSERT_EQ(dev.sent.size(), 2u);
    EXPECT_EQ(dev.sent[0], frame(Dev, {0xB3, 0x11, 0x22, 0x00, 0x00, 0x80, 0x3F, 0x33}));
    EXPECT_EQ(dev.sent[1], frame(Dev, {0xB4, 0x44}));
    EXPECT_ENTRY(e, Entry{});
    EXPECT_TRUE(dev.hooksIdle());
}

// Patterns that a value conversion on the way would change: widening to double or loading into an
// x87 register quiets a signalling NaN, an integer conversion loses everything but small values,
// flush-to-zero loses denormals.
struct Pattern {
    const char* name;
    uint32_t bits;
};
void PrintTo(const Pattern& p, std::ostream* os) { *os << p.name; }
const Pattern Patterns[] = {
    {"one", 0x3F800000},
    {"negative_zero", 0x80000000},
    {"smallest_denormal", 0x00000001},
    {"infinity", 0x7F800000},
    {"quiet_nan", 0x7FC00000},
    {"quiet_nan_with_payload", 0xFFC12345},
    {"signalling_nan", 0x7F800001},
    {"signalling_nan_with_payload", 0x7FA5A5A5},
    {"negative_signalling_nan", 0xFF800001},
};

class CoefficientBits : public ::testing::TestWithParam<Pattern> {};

TEST_P(CoefficientBits, TravelUnchangedBothWays) {
    const uint32_t bits = GetParam().bits;
    FakeDevice dev(device());

    dev.reply({0xB3, 0x01});
    EXPECT_EQ(ZuGripper_SetCalibrationPolynomial(&dev.bus, Dev, 0x01, 0x02, fromBits(bits), 0x04, 100), ZU_RESULT_OK);
    ASSERT_EQ(dev.sent.size(), 1u);
    EXPECT_EQ(dev.sent[0], frame(Dev, {0xB3, 0x01, 0x02, byteOf(bits, 0), byteOf(bits, 1), byteOf(bits, 2), byteOf(bits, 3), 0x04}));

    const ServoFrame r = entryReply(0x01, 0x02, bits, 0x04);
    const Entry expected{0x02, fromBits(bits), 0x04};
    dev.replyFrames({r});
    Entry viaExport;
    EXPECT_EQ(read(&dev.bus, viaExport, 100), ZU_RESULT_OK);
    EXPECT_ENTRY(viaExport, expected);

    Entry viaParser;
    uint16_t idOut = 0;
    EXPECT_EQ(parse(r, idOut, viaParser), ZU_RESULT_OK);
    EXPECT_ENTRY(viaParser, expected);
}

INSTANTIATE_TEST_SUITE_P(Patterns, CoefficientBits, ::testing::ValuesIn(Patterns),
                         [](const auto& info) { return std::string(info.param.name); });

// Each reply as the device may send it. The read tests the length before the flag, its parser the
// flag first. A reply with another code never reaches the export's hook, so it times out.
struct ReplyCase {
    const char* name;
    ServoFrame reply;
    ResultCode syncRc;
    ResultCode parseRc;
};
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

const ReplyCase ReadCases[] = {
    {"full", entryReply(0x01, 0x5A, 0x40490FDB, 0xA5), 0, 0},
    {"longer_than_needed", frame(ReplyId, {0xB4, 0x01, 0x5A, 0xDB, 0x0F, 0x49, 0x40, 0xA5, 0x77}), 0, 0},
    {"failure_full_length", entryReply(0x00, 0x5A, 0x40490FDB, 0xA5), 251, 251},
    {"failure_len_7", entryReply(0x00, 0x5A, 0x40490FDB, 0xA5, 7), 253, 251},
    {"failure_len_2", entryReply(0x00, 0x5A, 0x40490FDB, 0xA5, 2), 253, 251},
    {"success_len_7", entryReply(0x01, 0x5A, 0x40490FDB, 0xA5, 7), 253, 253},
    {"code_only", entryReply(0x01, 0x5A, 0x40490FDB, 0xA5, 1), 253, 253},
    {"write_acknowledgement_instead", frame(ReplyId, {0xB3, 0x01, 0x5A, 0xDB, 0x0F, 0x49, 0x40, 0xA5}), 250, 253},
};

class PolynomialReadReplies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(PolynomialReadReplies, ExportAndParserJudgeInTheirOwnOrder) {
    const ReplyCase& c = GetParam();
    const Entry written{0x5A, fromBits(0x40490FDB), 0xA5};

    FakeDevice dev(device());
    dev.replyFrames({c.reply}, /*thenClockOut=*/c.syncRc == ZU_RESULT_TIMEOUT);
    Entry viaExport;
    EXPECT_EQ(read(&dev.bus, viaExport, 100), c.syncRc);
    EXPECT_ENTRY(viaExport, c.syncRc == ZU_RESULT_OK ? written : Entry{});
    EXPECT_TRUE(dev.hooksIdle());

    Entry viaParser;
    uint16_t idOut = 0;
    EXPECT_EQ(parse(c.reply, idOut, viaParser), c.parseRc);
    EXPECT_EQ(idOut, ReplyId);
    EXPECT_ENTRY(viaParser, c.parseRc == ZU_RESULT_OK ? written : Entry{});
}

INSTANTIATE_TEST_SUITE_P(Cases, PolynomialReadReplies, ::testing::ValuesIn(ReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CalibrationPolynomial, WriteAcknowledgementIsStrictAndItsParserAgrees) {
    const ReplyCase cases[] = {
        {"ok", frame(ReplyId, {0xB3, 0x01}), 0, 0},
        {"refused", frame(ReplyId, {0xB3, 0x00}), 251, 251},
        {"flag_past_len", frame(ReplyId, {0xB3, 0x01}, 1), 253, 253},
        {"read_reply_instead", frame(ReplyId, {0xB4, 0x01}), 250, 253},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevice dev(device());
        dev.replyFrames({c.reply}, /*thenClockOut=*/c.syncRc == ZU_RESULT_TIMEOUT);
        EXPECT_EQ(ZuGripper_SetCalibrationPolynomial(&dev.bus, Dev, 1, 2, 3.0f, 4, 100), c.syncRc);
        EXPECT_TRUE(dev.hooksIdle());
        uint16_t idOut = 0;
        EXPECT_EQ(AsynParse_ZuGripper_SetCalibrationPolynomial(&c.reply, &idOut), c.parseRc);
        EXPECT_EQ(idOut, ReplyId);
    }
}

TEST(CalibrationPolynomial, TimeoutZeroSendsOnceAndWritesNothingEvenWhenAReplyArrives) {
    FakeDevice dev(device());
    dev.replyFrames({frame(ReplyId, {0xB3, 0x00})});
    EXPECT_EQ(ZuGripper_SetCalibrationPolynomial(&dev.bus, Dev, 1, 2, 3.0f, 4, 0), ZU_RESULT_OK);
    dev.replyFrames({entryReply(0x01, 0x5A, 0x40490FDB, 0xA5)});
    Entry e;
    EXPECT_EQ(read(&dev.bus, e, 0), ZU_RESULT_OK);
    EXPECT_ENTRY(e, Entry{});
    ASSERT_EQ(dev.sent.size(), 2u);
    EXPECT_EQ(dev.sent[0].len, 8);
    EXPECT_EQ(dev.sent[1].len, 2);
    EXPECT_TRUE(dev.hooksIdle());
}

TEST(CalibrationPolynomial, TransactionFailuresLeaveOutputsUntouched) {
    struct Failure {
        const char* name;
        void (*script)(FakeDevice&);
        ResultCode rc;
    };
    const Failure failures[] = {
        {"no_reply", [](FakeDevice& d) { d.silence(); }, ZU_RESULT_TIMEOUT},
        {"send_refused", [](FakeDevice& d) { d.refuse(-1); }, ZU_RESULT_SEND_FAILED},
        {"aged_by_255_foreign_frames", [](FakeDevice& d) { d.replyFrames(std::vector<ServoFrame>(255, frame(0x7FF, {0x01}))); },
         ZU_RESULT_REFUSED},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        FakeDevice dev(device());
        f.script(dev);
        EXPECT_EQ(ZuGripper_SetCalibrationPolynomial(&dev.bus, Dev, 1, 2, 3.0f, 4, 100), f.rc);
        EXPECT_TRUE(dev.hooksIdle());
        f.script(dev);
        Entry e;
        EXPECT_EQ(read(&dev.bus, e, 100), f.rc);
        EXPECT_ENTRY(e, Entry{});
        EXPECT_TRUE(dev.hooksIdle());
    }
}

TEST(CalibrationPolynomial, NullBusOrOutputGives252AndSendsNothing) {
    for (uint16_t timeout : {uint16_t{0}, uint16_t{100}}) {
        SCOPED_TRACE(timeout);
        FakeDevice dev(device());
        Entry e;
        EXPECT_EQ(ZuGripper_SetCalibrationPolynomial(nullptr, Dev, 1, 2, 3.0f, 4, timeout), ZU_RESULT_NULL_ARGUMENT);
        EXPECT_EQ(read(nullptr, e, timeout), ZU_RESULT_NULL_ARGUMENT);
        EXPECT_EQ(ZuGripper_GetCalibrationPolynomial(&dev.bus, Dev, 3, nullptr, &e.coefficient, &e.trailer, timeout),
                  ZU_RESULT_NULL_ARGUMENT);
        EXPECT_EQ(ZuGripper_GetCalibrationPolynomial(&dev.bus, Dev, 3, &e.second, nullptr, &e.trailer, timeout),
                  ZU_RESULT_NULL_ARGUMENT);
        EXPECT_EQ(ZuGripper_GetCalibrationPolynomial(&dev.bus, Dev, 3, &e.second, &e.coefficient, nullptr, timeout),
                  ZU_RESULT_NULL_ARGUMENT);
        EXPECT_TRUE(dev.sent.empty());
        EXPECT_TRUE(dev.hooksIdle());
        EXPECT_ENTRY(e, Entry{});
    }
}

TEST(CalibrationPolynomial, ParserNullPointersGive252AndWriteNothing) {
    const ServoFrame good = entryReply(0x01, 0x5A, 0x40490FDB, 0xA5);
    Entry e;
    uint16_t idOut = 0xEEEE;
    EXPECT_EQ(AsynParse_ZuGripper_GetCalibrationPolynomial(&good, nullptr, &e.second, &e.coefficient, &e.trailer),
              ZU_RESULT_NULL_ARGUMENT);
    EXPECT_EQ(AsynParse_ZuGripper_GetCalibrationPolynomial(&good, &idOut, nullptr, &e.coefficient, &e.trailer),
              ZU_RESULT_NULL_ARGUMENT);
    EXPECT_EQ(AsynParse_ZuGripper_GetCalibrationPolynomial(&good, &idOut, &e.second, nullptr, &e.trailer),
              ZU_RESULT_NULL_ARGUMENT);
    EXPECT_EQ(AsynParse_ZuGripper_GetCalibrationPolynomial(&good, &idOut, &e.second, &e.coefficient, nullptr),
              ZU_RESULT_NULL_ARGUMENT);
    EXPECT_EQ(AsynParse_ZuGripper_GetCalibrationPolynomial(nullptr, &idOut, &e.second, &e.coefficient, &e.trailer),
              ZU_RESULT_NULL_ARGUMENT);
    EXPECT_EQ(AsynParse_ZuGripper_SetCalibrationPolynomial(&good, nullptr), ZU_RESULT_NULL_ARGUMENT);
    EXPECT_EQ(AsynParse_ZuGripper_SetCalibrationPolynomial(nullptr, &idOut), ZU_RESULT_NULL_ARGUMENT);
    EXPECT_EQ(idOut, 0xEEEE);
    EXPECT_ENTRY(e, Entry{});
}

}  // namespace
