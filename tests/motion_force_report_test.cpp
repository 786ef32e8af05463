// SPDX-License-Identifier: Apache-2.0
// The force report (0xD1): the settings request, the packed report record filled from a reply or
// from any report frame, and the parser that checks before it writes anything.
#include "fake_device.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

using zutest::FakeDevice;
using zutest::frame;

namespace {

// A report record with guard bytes after it: a write past its 17 bytes shows in the guard.
struct Guarded {
    // Takes 17 bytes: one for byte0 and 16 for the eight readings. With normal alignment it would
    // be 18 bytes and this struct 34, which the assertion below would catch.
    ForceReport report;
    uint8_t guard[15];
};
static_assert(sizeof(Guarded) == 32, "the guard follows the packed record directly");

// Gives the record and guard one known pattern. Tests compare against a fresh copy of it to prove
// that not a single byte was written.
Guarded untouched() {
    Guarded g;
    std::memset(&g, 0xEE, sizeof g);
    return g;
}

// Views the object as bytes, which the aliasing rules allow for unsigned char, so one comparison
// covers the record and guard together.
std::vector<uint8_t> bytesOf(const Guarded& g) {
    const auto* p = reinterpret_cast<const uint8_t*>(&g);
    return {p, p + sizeof g};
}

// A full report: byte0 as given, readings 0x0010, 0x0020, ... 0x0080.
ServoFrame report(uint8_t len = 18, uint8_t byte0 = 0x00) {
    // A smaller len leaves all 18 bytes in the record. report(17) therefore differs from a good
    // report in its len alone, and a decoder that ignored len would be caught.
    ServoFrame f = frame(0x105, {0xD1, byte0, 0x10, 0x00, 0x20, 0x00, 0x30, 0x00, 0x40, 0x00, 0x50, 0x00, 0x60, 0x00, 0x70,
                                 0x00, 0x80, 0x00},
                         len);
    return f;
}

void expectStepReadings(const ForceReport& r) {
    const uint16_t expected[8] = {0x0010, 0x0020, 0x0030, 0x0040, 0x0050, 0x0060, 0x0070, 0x0080};
    // The braces copy the reading into a temporary. EXPECT_EQ takes its arguments by reference,
    // and the readings start at offset 1 of a packed record, where a uint16_t reference could be
    // misaligned.
    for (size_t k = 0; k < 8; ++k) EXPECT_EQ(uint16_t{r.readings[k]}, expected[k]) << "reading " << k;
}

const uint8_t Settings[2] = {0x01, 0x0A};

// With a timeout of 0 the record is left alone even though a valid pointer is passed.
TEST(ForceReport, SettingsRequestIsTwoBytes) {
    FakeDevice dev(FakeDevice::Options{.id = 0x12});
    Guarded g = untouched();
    EXPECT_EQ(ZuGripper_SetMotionForceReport(&dev.bus, 0x12, Settings, &g.report, 0), ZU_RESULT_OK);
    ASSERT_EQ(dev.sent.size(), 1u);
    EXPECT_EQ(dev.sent[0], frame(0x12, {0xD1, 0x01, 0x0A}));
    EXPECT_EQ(bytesOf(g), bytesOf(untouched())) << "a send-only call writes no report";
}

// The default report has 0x00 in data[1], which the acknowledged commands would take as a refusal.
// Here it must come back as OK with byte0 equal to 0, so this command must not share their flag
// check.
TEST(ForceReport, ReplyFillsEveryField) {
    FakeDevice dev;
    dev.replyFrames({report()});
    Guarded g = untouched();
    ASSERT_EQ(ZuGripper_SetMotionForceReport(&dev.bus, 5, Settings, &g.report, 100), ZU_RESULT_OK);
    EXPECT_EQ(g.report.byte0, 0) << "data[1] is data, and 0 is no refusal";
    expectStepReadings(g.report);
    // The guard must keep its fill, which shows that the decoder stopped after the 17th byte.
    EXPECT_EQ(std::vector<uint8_t>(g.guard, g.guard + sizeof g.guard), std::vector<uint8_t>(sizeof g.guard, 0xEE));
    EXPECT_TRUE(dev.hooksIdle());
}

// The record filled through the header's packed type is, byte for byte, data[1..17] of the frame.
TEST(ForceReport, PackedRecordBytesAreTheWireBytes) {
    // Readings are stored as host integers but travel low byte first, so on a big-endian host the
    // record's bytes would differ from the wire even with correct values.
    if (std::endian::native != std::endian::little) GTEST_SKIP() << "the memory image is little-endian on such hosts only";
    ServoFrame f = frame(0x105, {0xD1}, 18);
    // Gives every data byte its own value, 0xA1 to 0xB1, so a shifted or swapped byte shows.
    // Reading 0 comes from 0xA2 and 0xA3 as 0xA3A2, and reading 7 from 0xB0 and 0xB1 as 0xB1B0.
    for (uint8_t i = 1; i < 18; ++i) f.data[i] = static_cast<uint8_t>(0xA0 + i);
    Guarded parsed = untouched();
    uint16_t idOut = 0;
    ASSERT_EQ(AsynParse_ZuGripper_ForceSensorReport(&f, &idOut, &parsed.report), ZU_RESULT_OK);
    std::vector<uint8_t> wire(f.data + 1, f.data + 18);
    // Extends the 17 wire bytes with the fill value to the full 32, so the comparison checks the
    // guard as well.
    wire.resize(sizeof(Guarded), 0xEE);
    EXPECT_EQ(bytesOf(parsed), wire);
    EXPECT_EQ(uint16_t{parsed.report.readings[0]}, 0xA3A2);
    EXPECT_EQ(uint16_t{parsed.report.readings[7]}, 0xB1B0);

    FakeDevice dev;
    dev.replyFrames({f});
    Guarded replied = untouched();
    ASSERT_EQ(ZuGripper_SetMotionForceReport(&dev.bus, 5, Settings, &replied.report, 100), ZU_RESULT_OK);
    EXPECT_EQ(bytesOf(replied), wire);
}

// The command and the parser on the same frames.
struct ReportCase {
    const char* name;
    ServoFrame f;
    ResultCode rc;
};

// Changes the last reading from 0x0080 to 0x1234, giving its high byte a nonzero value. A decoder
// that dropped data[17] would otherwise go unnoticed.
ServoFrame lastReading() {
    ServoFrame f = report();
    f.data[16] = 0x34;
    f.data[17] = 0x12;
    return f;
}
// Six further bytes of 0xFF follow the report. They must reach neither a reading nor the guard, so
// len 18 is a minimum and not an exact size.
ServoFrame withTail() {
    ServoFrame f = report(24, 0x5A);
    for (uint8_t i = 18; i < 24; ++i) f.data[i] = 0xFF;
    return f;
}

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class ReportFrame : public ::testing::TestWithParam<ReportCase> {};

// The raw bytes of both records are compared, so command and parser must agree on what they leave
// untouched as well as on what they decode.
TEST_P(ReportFrame, CommandAndParserDecodeAlike) {
    const ReportCase& c = GetParam();
    FakeDevice dev;
    dev.replyFrames({c.f});
    Guarded replied = untouched();
    EXPECT_EQ(ZuGripper_SetMotionForceReport(&dev.bus, 5, Settings, &replied.report, 100), c.rc);

    Guarded parsed = untouched();
    uint16_t idOut = 0xEEEE;
    EXPECT_EQ(AsynParse_ZuGripper_ForceSensorReport(&c.f, &idOut, &parsed.report), c.rc);
    EXPECT_EQ(bytesOf(parsed), bytesOf(replied));
    if (c.rc == ZU_RESULT_OK) {
        EXPECT_EQ(idOut, 0x105);
        EXPECT_EQ(parsed.report.byte0, c.f.data[1]);
        // Reading k sits at data[2 + 2k] with its high byte next to it, so k = 7 uses data[16] and
        // data[17], the last two of the 18 bytes required.
        for (size_t k = 0; k < 8; ++k) EXPECT_EQ(uint16_t{parsed.report.readings[k]}, c.f.data[2 + 2 * k] | c.f.data[3 + 2 * k] << 8);
    } else {
        EXPECT_EQ(idOut, 0xEEEE) << "checks come before idOut";
        EXPECT_EQ(bytesOf(parsed), bytesOf(untouched()));
    }
}

// At len 17 just the high byte of the last reading is missing, yet the whole report is MALFORMED
// and nothing is filled in. A partly decoded report is not an accepted outcome.
INSTANTIATE_TEST_SUITE_P(Cases, ReportFrame,
                         ::testing::Values(ReportCase{"len_18", report(), ZU_RESULT_OK},
                                           ReportCase{"last_reading_from_data_16_17", lastReading(), ZU_RESULT_OK},
                                           ReportCase{"bytes_past_data_17_are_ignored", withTail(), ZU_RESULT_OK},
                                           ReportCase{"len_17", report(17), ZU_RESULT_MALFORMED},
                                           ReportCase{"len_1", report(1), ZU_RESULT_MALFORMED}),
                         [](const auto& info) { return std::string(info.param.name); });

// The length is right, so the code alone causes the rejection. idOut keeps its sentinel here,
// whereas the acknowledgement parsers write it before checking the code.
TEST(ForceReportParser, AnotherCodeWritesNothing) {
    ServoFrame f = report();
    f.data[0] = 0xD0;
    Guarded parsed = untouched();
    uint16_t idOut = 0xEEEE;
    EXPECT_EQ(AsynParse_ZuGripper_ForceSensorReport(&f, &idOut, &parsed.report), ZU_RESULT_MALFORMED);
    EXPECT_EQ(idOut, 0xEEEE);
    EXPECT_EQ(bytesOf(parsed), bytesOf(untouched()));
}

TEST(ForceReportParser, DecodesAReportThatAListenerCaught) {
    FakeDevice dev;
    // Goes in holding the id 0x105 and the code 0xD1, and holds the complete fed frame afterwards.
    // The listener writes through this pointer, so the variable must stay alive until the feed is
    // done.
    ServoFrame listened = frame(0x105, {0xD1});
    ASSERT_GE(ZuGripper_AddListen(&dev.bus, &listened, nullptr), 0);
    ASSERT_EQ(dev.feed(lastReading()), ZU_RESULT_OK);
    ForceReport r{};
    uint16_t idOut = 0;
    ASSERT_EQ(AsynParse_ZuGripper_ForceSensorReport(&listened, &idOut, &r), ZU_RESULT_OK);
    EXPECT_EQ(idOut, 0x105);
    EXPECT_EQ(uint16_t{r.readings[0]}, 0x0010);
    EXPECT_EQ(uint16_t{r.readings[7]}, 0x1234);
}

// The report pointer is needed only when a reply will be decoded. With a timeout of 100 a null one
// is rejected before anything is sent, and with 0 the request goes out as usual.
TEST(ForceReport, ReportMayBeNullOnlyForASendOnlyCall) {
    FakeDevice dev;
    EXPECT_EQ(ZuGripper_SetMotionForceReport(&dev.bus, 5, Settings, nullptr, 100), ZU_RESULT_NULL_ARGUMENT);
    EXPECT_TRUE(dev.sent.empty());
    EXPECT_EQ(ZuGripper_SetMotionForceReport(&dev.bus, 5, Settings, nullptr, 0), ZU_RESULT_OK);
    EXPECT_EQ(dev.sent.size(), 1u);
    EXPECT_TRUE(dev.hooksIdle());
}

// Unlike the report, the settings are part of the request, so a null pointer there is an error for
// either timeout, including the call that passes both as null.
TEST(ForceReport, NullBusOrSettingsSendsNothing) {
    FakeDevice dev;
    Guarded g = untouched();
    for (uint16_t timeout : {uint16_t{0}, uint16_t{100}}) {
        EXPECT_EQ(ZuGripper_SetMotionForceReport(nullptr, 5, Settings, &g.report, timeout), ZU_RESULT_NULL_ARGUMENT);
        EXPECT_EQ(ZuGripper_SetMotionForceReport(&dev.bus, 5, nullptr, &g.report, timeout), ZU_RESULT_NULL_ARGUMENT);
        EXPECT_EQ(ZuGripper_SetMotionForceReport(&dev.bus, 5, nullptr, nullptr, timeout), ZU_RESULT_NULL_ARGUMENT);
    }
    EXPECT_TRUE(dev.sent.empty());
    EXPECT_EQ(bytesOf(g), bytesOf(untouched()));

    const ServoFrame f = report();
    uint16_t idOut = 0xEEEE;
    EXPECT_EQ(AsynParse_ZuGripper_ForceSensorReport(&f, nullptr, &g.report), ZU_RESULT_NULL_ARGUMENT);
    EXPECT_EQ(AsynParse_ZuGripper_ForceSensorReport(&f, &idOut, nullptr), ZU_RESULT_NULL_ARGUMENT);
    EXPECT_EQ(AsynParse_ZuGripper_ForceSensorReport(nullptr, &idOut, &g.report), ZU_RESULT_NULL_ARGUMENT);
    EXPECT_EQ(idOut, 0xEEEE);
    EXPECT_EQ(bytesOf(g), bytesOf(untouched()));
}

// Compares the whole guarded record, so even a partial write before the failure was noticed would
// show.
TEST(ForceReport, ReportUntouchedWithoutAReply) {
    for (const zutest::TransportFailure& row : zutest::kTransportFailures) {
        FakeDevice dev;
        row.script(dev);
        Guarded g = untouched();
        EXPECT_EQ(ZuGripper_SetMotionForceReport(&dev.bus, 5, Settings, &g.report, 100), row.result) << row.name;
        EXPECT_EQ(bytesOf(g), bytesOf(untouched())) << row.name;
        EXPECT_TRUE(dev.hooksIdle()) << row.name;
    }
}

}  // namespace
