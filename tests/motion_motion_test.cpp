// SPDX-License-Identifier: Apache-2.0
// The motion command (0xCF): the packed record on the wire, the status reply, the parser twin.
#include "fake_device.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <vector>

using zutest::FakeDevice;
using zutest::frame;

namespace {

template <class T>
std::vector<uint8_t> bytesOf(const T& v) {
    std::vector<uint8_t> out(sizeof v);
    std::memcpy(out.data(), &v, sizeof v);
    return out;
}

MotionStatus filled(uint8_t b) {
    MotionStatus s;
    std::memset(&s, b, sizeof s);
    return s;
}

TEST(MotionControl, RecordFieldsGoOutLowByteFirstInRecordOrder) {
    FakeDevice dev;
    MotionCommand command{};
    command.byte0 = 0x01;
    command.word1 = 0x1234;
    command.word2 = 0x0050;
    command.word3 = 0x00C8;
    EXPECT_EQ(ZuGripper_MotionControl(&dev.bus, 5, &command, nullptr, 0), ZU_RESULT_OK);
    ASSERT_EQ(dev.sent.size(), 1u);
    EXPECT_EQ(dev.sent[0], frame(5, {0xCF, 0x01, 0x34, 0x12, 0x50, 0x00, 0xC8, 0x00}));
}

// The record written through the header's packed type is, byte for byte, data[1..7] of the request.
TEST(MotionControl, PackedRecordBytesAreTheWireBytes) {
    if (std::endian::native != std::endian::little) GTEST_SKIP() << "the memory image is little-endian on such hosts only";
    FakeDevice dev;
    struct {
        MotionCommand command;
        uint8_t after;
    } storage;
    std::memset(&storage, 0xEE, sizeof storage);
    storage.command.byte0 = 0xA5;
    storage.command.word1 = 0xBBAA;
    storage.command.word2 = 0xDDCC;
    storage.command.word3 = 0xFFEE;
    const std::vector<uint8_t> image = bytesOf(storage.command);
    ASSERT_EQ(image, (std::vector<uint8_t>{0xA5, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}));
    ASSERT_EQ(ZuGripper_MotionControl(&dev.bus, 5, &storage.command, nullptr, 0), ZU_RESULT_OK);
    ASSERT_EQ(dev.sent.size(), 1u);
    EXPECT_EQ(dev.sent[0].len, 8);
    EXPECT_EQ(std::vector<uint8_t>(dev.sent[0].data + 1, dev.sent[0].data + 8), image);
    EXPECT_EQ(dev.sent[0].data[8], 0) << "nothing past the seven record bytes";
}

TEST(MotionControl, RequestGoesToTheDeviceAndTheReplyIsTakenOnlyFromItsReplyId) {
    FakeDevice dev(FakeDevice::Options{.id = 0x22});
    const MotionCommand command{};
    MotionStatus status = filled(0xEE);
    dev.replyFrames({frame(0x123, {0xCF, 0x11}), frame(0x22, {0xCF, 0x11})}, /*thenClockOut=*/true);
    EXPECT_EQ(ZuGripper_MotionControl(&dev.bus, 0x22, &command, &status, 100), ZU_RESULT_TIMEOUT);
    EXPECT_EQ(bytesOf(status), bytesOf(filled(0xEE)));
    EXPECT_EQ(dev.sent[0].id, 0x22u);

    dev.replyFrames({frame(0x122, {0xCF, 0x11})});
    EXPECT_EQ(ZuGripper_MotionControl(&dev.bus, 0x22, &command, &status, 100), ZU_RESULT_OK);
    EXPECT_EQ(status.code, 0xCF);
    EXPECT_TRUE(dev.hooksIdle());
}

// Each reply as the device may send it; data[1] is status bits, never a refusal.
struct StatusCase {
    const char* name;
    ServoFrame reply;  // data as sent; frame id is set by the fixture
    ResultCode rc;
    MotionStatus expected;  // compared only on 0
};

MotionStatus status(uint8_t high, uint8_t low, int16_t v1 = 0, int16_t v2 = 0, int16_t v3 = 0, uint8_t extraFirst = 0) {
    MotionStatus s{};
    s.code = 0xCF;
    s.statusHigh = high & 0x0Fu;
    s.statusLow = low & 0x0Fu;
    s.value1 = v1;
    s.value2 = v2;
    s.value3 = v3;
    for (uint8_t i = 0; i < 16 && extraFirst != 0; ++i) s.extra[i] = static_cast<uint8_t>(extraFirst + i);
    return s;
}

ServoFrame longReply(uint8_t len) {
    ServoFrame f = frame(0x105, {0xCF, 0x5A, 0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A}, len);
    for (uint8_t i = 0; i < 16; ++i) f.data[8 + i] = static_cast<uint8_t>(0x40 + i);
    return f;
}

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class MotionReply : public ::testing::TestWithParam<StatusCase> {};

TEST_P(MotionReply, DecodesIntoStatusOrLeavesItUntouched) {
    const StatusCase& c = GetParam();
    FakeDevice dev;
    const MotionCommand command{};
    ServoFrame reply = c.reply;
    reply.id = 0x105;
    dev.replyFrames({reply});
    MotionStatus got = filled(0xEE);
    EXPECT_EQ(ZuGripper_MotionControl(&dev.bus, 5, &command, &got, 100), c.rc);
    EXPECT_EQ(bytesOf(got), bytesOf(c.rc == ZU_RESULT_OK ? c.expected : filled(0xEE)));
    EXPECT_TRUE(dev.hooksIdle());

    // The parser twin decodes the same frame to the same record and result.
    MotionStatus parsed = filled(0xEE);
    uint16_t idOut = 0;
    EXPECT_EQ(AsynParse_ZuGripper_MotionControl(&reply, &idOut, &parsed), c.rc);
    EXPECT_EQ(idOut, 0x105);
    EXPECT_EQ(bytesOf(parsed), bytesOf(got));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MotionReply,
    ::testing::Values(StatusCase{"zero_status_byte_is_not_a_refusal", frame(0, {0xCF, 0x00}), ZU_RESULT_OK, status(0, 0)},
                      StatusCase{"status_byte_splits_into_nibbles", frame(0, {0xCF, 0x5A}), ZU_RESULT_OK, status(5, 10)},
                      StatusCase{"len_1_is_malformed", frame(0, {0xCF, 0x5A}, 1), ZU_RESULT_MALFORMED, {}},
                      StatusCase{"len_7_fills_two_values", longReply(7), ZU_RESULT_OK, status(5, 10, 0x1234, 0x5678)},
                      StatusCase{"len_8_fills_values_not_extra", longReply(8), ZU_RESULT_OK,
                                 status(5, 10, 0x1234, 0x5678, static_cast<int16_t>(0x9ABC))},
                      StatusCase{"len_23_still_leaves_extra_zero", longReply(23), ZU_RESULT_OK,
                                 status(5, 10, 0x1234, 0x5678, static_cast<int16_t>(0x9ABC))},
                      StatusCase{"len_24_fills_extra", longReply(24), ZU_RESULT_OK,
                                 status(5, 10, 0x1234, 0x5678, static_cast<int16_t>(0x9ABC), 0x40)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MotionControl, NullStatusOnlyReportsThatAWellFormedReplyArrived) {
    FakeDevice dev;
    const MotionCommand command{};
    dev.reply({0xCF, 0x00});
    EXPECT_EQ(ZuGripper_MotionControl(&dev.bus, 5, &command, nullptr, 100), ZU_RESULT_OK);
    dev.reply({0xCF}, 1);
    EXPECT_EQ(ZuGripper_MotionControl(&dev.bus, 5, &command, nullptr, 100), ZU_RESULT_MALFORMED);
}

TEST(MotionControl, NullBusOrCommandSendsNothing) {
    FakeDevice dev;
    const MotionCommand command{};
    MotionStatus got = filled(0xEE);
    EXPECT_EQ(ZuGripper_MotionControl(nullptr, 5, &command, &got, 100), ZU_RESULT_NULL_ARGUMENT);
    EXPECT_EQ(ZuGripper_MotionControl(&dev.bus, 5, nullptr, &got, 100), ZU_RESULT_NULL_ARGUMENT);
    EXPECT_EQ(ZuGripper_MotionControl(&dev.bus, 5, nullptr, &got, 0), ZU_RESULT_NULL_ARGUMENT);
    EXPECT_TRUE(dev.sent.empty());
    EXPECT_TRUE(dev.hooksIdle());
    EXPECT_EQ(bytesOf(got), bytesOf(filled(0xEE)));
}

// Outcomes of the exchange itself never touch the status record.
TEST(MotionControl, StatusUntouchedUnlessAReplyWasDecoded) {
    const MotionCommand command{};
    struct Row {
        const char* name;
        void (*script)(FakeDevice&);
        uint16_t timeout;
        ResultCode rc;
    };
    const Row rows[] = {
        {"send_only", [](FakeDevice& d) { d.reply({0xCF, 0x5A}); }, 0, ZU_RESULT_OK},
        {"send_only_refused", [](FakeDevice& d) { d.refuse(); }, 0, ZU_RESULT_SEND_FAILED},
        {"no_reply", [](FakeDevice& d) { d.silence(); }, 100, ZU_RESULT_TIMEOUT},
        {"send_refused", [](FakeDevice& d) { d.refuse(); }, 100, ZU_RESULT_SEND_FAILED},
        {"hook_aged_out", [](FakeDevice& d) { d.replyFrames(std::vector<ServoFrame>(255, frame(0x7FF, {0x01}))); }, 100,
         ZU_RESULT_REFUSED},
    };
    for (const Row& row : rows) {
        FakeDevice dev;
        row.script(dev);
        MotionStatus got = filled(0xEE);
        EXPECT_EQ(ZuGripper_MotionControl(&dev.bus, 5, &command, &got, row.timeout), row.rc) << row.name;
        EXPECT_EQ(dev.sent.size(), 1u) << row.name;
        EXPECT_EQ(bytesOf(got), bytesOf(filled(0xEE))) << row.name;
        EXPECT_TRUE(dev.hooksIdle()) << row.name;
    }
}

TEST(MotionControl, NoFreeHookSlotSendsNothing) {
    FakeDevice dev(FakeDevice::Options{.hooks = 1});
    ServoFrame held = frame(0x105, {0xC0});
    ASSERT_EQ(ZuGripper_AddHook(&dev.bus, &held, nullptr), 0);
    const MotionCommand command{};
    EXPECT_EQ(ZuGripper_MotionControl(&dev.bus, 5, &command, nullptr, 100), ZU_RESULT_BUSY);
    EXPECT_TRUE(dev.sent.empty());
}

TEST(MotionControlParser, WritesIdOutBeforeItsChecks) {
    MotionStatus got = filled(0xEE);
    uint16_t idOut = 0;
    const ServoFrame otherCode = frame(0x1234105, {0xCE, 0x5A});
    EXPECT_EQ(AsynParse_ZuGripper_MotionControl(&otherCode, &idOut, &got), ZU_RESULT_MALFORMED);
    EXPECT_EQ(idOut, 0x4105) << "the low 16 bits of the id";
    EXPECT_EQ(bytesOf(got), bytesOf(filled(0xEE)));

    idOut = 0;
    const ServoFrame valid = frame(0x107, {0xCF, 0x21});
    EXPECT_EQ(AsynParse_ZuGripper_MotionControl(&valid, &idOut, nullptr), ZU_RESULT_OK);
    EXPECT_EQ(idOut, 0x107);
}

TEST(MotionControlParser, NullFrameOrIdOutWritesNothing) {
    const ServoFrame valid = frame(0x105, {0xCF, 0x21});
    MotionStatus got = filled(0xEE);
    uint16_t idOut = 0xEEEE;
    EXPECT_EQ(AsynParse_ZuGripper_MotionControl(&valid, nullptr, &got), ZU_RESULT_NULL_ARGUMENT);
    EXPECT_EQ(AsynParse_ZuGripper_MotionControl(nullptr, &idOut, &got), ZU_RESULT_NULL_ARGUMENT);
    EXPECT_EQ(idOut, 0xEEEE);
    EXPECT_EQ(bytesOf(got), bytesOf(filled(0xEE)));
}

}  // namespace
