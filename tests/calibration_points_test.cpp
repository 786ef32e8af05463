// SPDX-License-Identifier: Apache-2.0
// Touch-sensor calibration: the run (0xB5), the ADC value (0xB6), the two point segments (0xB1,
// 0xB2) and the point write (0xB0), each with its parser twin.
#include "fake_device.hpp"

#include <gtest/gtest.h>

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
constexpr uint8_t Index = 0x2A;

TouchCalibrationPoint marked() {
    TouchCalibrationPoint p;
    std::memset(&p, 0xEE, sizeof p);
    p.pointIndex = Index;
    return p;
}

// Every output of the family, pre-filled so that any write shows.
struct Outputs {
    uint16_t adc = 0xEEEE;
    TouchCalibrationPoint point = marked();
};
static_assert(sizeof(Outputs) == 14, "no padding: Outputs compare byte for byte");

bool operator==(const Outputs& a, const Outputs& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

Outputs withAdc(uint16_t adc) {
    Outputs o;
    o.adc = adc;
    return o;
}
Outputs withSegment1(uint8_t b1, uint8_t b2, uint16_t w3, uint16_t w5) {
    Outputs o;
    o.point.pointByte1 = b1;
    o.point.pointByte2 = b2;
    o.point.pointWord3 = w3;
    o.point.pointWord5 = w5;
    return o;
}
Outputs withSegment2(uint16_t w7, uint16_t w9, uint8_t b11) {
    Outputs o;
    o.point.pointWord7 = w7;
    o.point.pointWord9 = w9;
    o.point.pointByte11 = b11;
    return o;
}

// One export and its parser twin, driven through a common shape.
struct Export {
    const char* name;
    ResultCode (*call)(ServoBus*, uint8_t, Outputs&, uint16_t);
    ResultCode (*parse)(const ServoFrame*, uint16_t*, Outputs&);
    ServoFrame request;    // what the export sends to Dev with the outputs of a fresh Outputs
    ServoFrame goodReply;  // a reply the export accepts
};

const Export Calibrate{
    "CalibrateTouchSensor",
    [](ServoBus* bus, uint8_t id, Outputs&, uint16_t t) { return ZuGripper_CalibrateTouchSensor(bus, id, t); },
    [](const ServoFrame* f, uint16_t* idOut, Outputs&) { return AsynParse_ZuGripper_CalibrateTouchSensor(f, idOut); },
    frame(Dev, {0xB5}),
    frame(ReplyId, {0xB5, 0x01}),
};
const Export Adc{
    "GetTouchCalibrationAdc",
    [](ServoBus* bus, uint8_t id, Outputs& o, uint16_t t) { return ZuGripper_GetTouchCalibrationAdc(bus, id, &o.adc, t); },
    [](const ServoFrame* f, uint16_t* idOut, Outputs& o) {
        return AsynParse_ZuGripper_GetTouchCalibrationAdc(f, idOut, &o.adc);
    },
    frame(Dev, {0xB6}),
    frame(ReplyId, {0xB6, 0x01, 0x34, 0x12}),
};
const Export Segment1{
    "GetCalibrationPointSegment1",
    [](ServoBus* bus, uint8_t id, Outputs& o, uint16_t t) {
        return ZuGripper_GetCalibrationPointSegment1(bus, id, &o.point, t);
    },
    [](const ServoFrame* f, uint16_t* idOut, Outputs& o) {
        return AsynParse_ZuGripper_GetCalibrationPointSegment1(f, idOut, &o.point);
    },
    frame(Dev, {0xB1, Index}),
    frame(ReplyId, {0xB1, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}),
};
const Export Segment2{
    "GetCalibrationPointSegment2",
    [](ServoBus* bus, uint8_t id, Outputs& o, uint16_t t) {
        return ZuGripper_GetCalibrationPointSegment2(bus, id, &o.point, t);
    },
    [](const ServoFrame* f, uint16_t* idOut, Outputs& o) {
        return AsynParse_ZuGripper_GetCalibrationPointSegment2(f, idOut, &o.point);
    },
    frame(Dev, {0xB2, Index}),
    frame(ReplyId, {0xB2, 0x07, 0x08, 0x09, 0x0A, 0x0B}),
};
const Export SetPoint{
    "SetCalibrationPoint",
    [](ServoBus* bus, uint8_t id, Outputs& o, uint16_t t) { return ZuGripper_SetCalibrationPoint(bus, id, &o.point, t); },
    [](const ServoFrame* f, uint16_t* idOut, Outputs&) { return AsynParse_ZuGripper_SetCalibrationPoint(f, idOut); },
    frame(Dev, {0xB0, Index, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}),
    frame(ReplyId, {0xB0, 0x01}),
};

const Export* const AllExports[] = {&Calibrate, &Adc, &Segment1, &Segment2, &SetPoint};

FakeDevice::Options device() { return FakeDevice::Options{.id = Dev}; }

TEST(CalibrationPoints, EachExportSendsItsRequestAndWithTimeoutZeroWritesNothing) {
    for (const Export* e : AllExports) {
        SCOPED_TRACE(e->name);
        FakeDevice dev(device());
        // The reply comes at once, but with timeout 0 nobody waits for it.
        dev.replyFrames({e->goodReply});
        Outputs out;
        EXPECT_EQ(e->call(&dev.bus, Dev, out, 0), ZU_RESULT_OK);
        EXPECT_EQ(out, Outputs{});
        EXPECT_TRUE(dev.hooksIdle());

        dev.replyFrames({e->goodReply});
        EXPECT_EQ(e->call(&dev.bus, Dev, out, 100), ZU_RESULT_OK);
        ASSERT_EQ(dev.sent.size(), 2u);
        EXPECT_EQ(dev.sent[0], e->request);
        EXPECT_EQ(dev.sent[1], e->request);
        EXPECT_EQ(out.point.pointIndex, Index);
        EXPECT_TRUE(dev.hooksIdle());
    }
}

// The transaction's own failures reach the caller unchanged, with nothing written.
TEST(CalibrationPoints, TransactionFailuresLeaveOutputsUntouched) {
    struct Failure {
        const char* name;
        void (*script)(FakeDevice&);
        uint16_t hooks;
        ResultCode rc;
    };
    const Failure failures[] = {
        {"no_reply", [](FakeDevice& d) { d.silence(); }, 4, ZU_RESULT_TIMEOUT},
        {"send_refused", [](FakeDevice& d) { d.refuse(-1); }, 4, ZU_RESULT_SEND_FAILED},
        {"aged_by_255_foreign_frames",
         [](FakeDevice& d) { d.replyFrames(std::vector<ServoFrame>(255, frame(0x7FF, {0x01}))); }, 4, ZU_RESULT_REFUSED},
        {"no_free_slot", [](FakeDevice&) {}, 1, ZU_RESULT_BUSY},
    };
    for (const Export* e : AllExports) {
        for (const Failure& f : failures) {
            SCOPED_TRACE(std::string(e->name) + " " + f.name);
            FakeDevice dev(FakeDevice::Options{.id = Dev, .hooks = f.hooks});
            ServoFrame callersHook = frame(ReplyId, {0xC0});
            if (f.rc == ZU_RESULT_BUSY) {
                ASSERT_EQ(ZuGripper_AddHook(&dev.bus, &callersHook, nullptr), 0);
            }
            f.script(dev);
            Outputs out;
            EXPECT_EQ(e->call(&dev.bus, Dev, out, 100), f.rc);
            EXPECT_EQ(out, Outputs{});
            if (f.rc == ZU_RESULT_BUSY) {
                EXPECT_TRUE(dev.sent.empty());
            } else {
                EXPECT_TRUE(dev.hooksIdle());
            }
        }
    }
}

TEST(CalibrationPoints, NullBusOrRequiredPointerGives252AndSendsNothing) {
    struct NullCall {
        const char* name;
        ResultCode (*call)(ServoBus*, uint16_t);
    };
    static Outputs out;
    const NullCall calls[] = {
        {"calibrate_null_bus", [](ServoBus*, uint16_t t) { return ZuGripper_CalibrateTouchSensor(nullptr, Dev, t); }},
        {"adc_null_bus", [](ServoBus*, uint16_t t) { return ZuGripper_GetTouchCalibrationAdc(nullptr, Dev, &out.adc, t); }},
        {"adc_null_out", [](ServoBus* b, uint16_t t) { return ZuGripper_GetTouchCalibrationAdc(b, Dev, nullptr, t); }},
        {"segment1_null_bus",
         [](ServoBus*, uint16_t t) { return ZuGripper_GetCalibrationPointSegment1(nullptr, Dev, &out.point, t); }},
        {"segment1_null_point", [](ServoBus* b, uint16_t t) { return ZuGripper_GetCalibrationPointSegment1(b, Dev, nullptr, t); }},
        {"segment2_null_bus",
         [](ServoBus*, uint16_t t) { return ZuGripper_GetCalibrationPointSegment2(nullptr, Dev, &out.point, t); }},
        {"segment2_null_point", [](ServoBus* b, uint16_t t) { return ZuGripper_GetCalibrationPointSegment2(b, Dev, nullptr, t); }},
        {"set_point_null_bus", [](ServoBus*, uint16_t t) { return ZuGripper_SetCalibrationPoint(nullptr, Dev, &out.point, t); }},
        {"set_point_null_point", [](ServoBus* b, uint16_t t) { return ZuGripper_SetCalibrationPoint(b, Dev, nullptr, t); }},
    };
    for (const NullCall& c : calls) {
        for (uint16_t timeout : {uint16_t{0}, uint16_t{100}}) {
            SCOPED_TRACE(std::string(c.name) + " timeout " + std::to_string(timeout));
            FakeDevice dev(device());
            EXPECT_EQ(c.call(&dev.bus, timeout), ZU_RESULT_NULL_ARGUMENT);
            EXPECT_TRUE(dev.sent.empty());
            EXPECT_TRUE(dev.hooksIdle());
            EXPECT_EQ(out, Outputs{});
        }
    }
}

TEST(CalibrationPoints, ParserNullPointersGive252AndWriteNothing) {
    for (const Export* e : AllExports) {
        SCOPED_TRACE(e->name);
        Outputs out;
        EXPECT_EQ(e->parse(&e->goodReply, nullptr, out), ZU_RESULT_NULL_ARGUMENT);
        EXPECT_EQ(out, Outputs{});
        uint16_t idOut = 0xEEEE;
        EXPECT_EQ(e->parse(nullptr, &idOut, out), ZU_RESULT_NULL_ARGUMENT);
        EXPECT_EQ(idOut, 0xEEEE);
    }
    uint16_t idOut = 0xEEEE;
    EXPECT_EQ(AsynParse_ZuGripper_GetTouchCalibrationAdc(&Adc.goodReply, &idOut, nullptr), ZU_RESULT_NULL_ARGUMENT);
    EXPECT_EQ(AsynParse_ZuGripper_GetCalibrationPointSegment1(&Segment1.goodReply, &idOut, nullptr), ZU_RESULT_NULL_ARGUMENT);
    EXPECT_EQ(AsynParse_ZuGripper_GetCalibrationPointSegment2(&Segment2.goodReply, &idOut, nullptr), ZU_RESULT_NULL_ARGUMENT);
    EXPECT_EQ(idOut, 0xEEEE) << "idOut is written only once every pointer is there";
}

// The write carries pointIndex, pointWord5, pointWord9 and pointByte11, low byte first; the other
// fields never reach the wire, and the caller's record is only read.
TEST(CalibrationPoints, SetPointSendsTheIndexAndOnlyTheThreeWritableFields) {
    TouchCalibrationPoint point;
    point.pointIndex = 0x01;
    point.pointByte1 = 0x11;
    point.pointByte2 = 0x22;
    point.pointWord3 = 0x4433;
    point.pointWord5 = 0x1234;
    point.pointWord7 = 0x8877;
    point.pointWord9 = 0xAA99;
    point.pointByte11 = 0xBB;
    TouchCalibrationPoint unsentChanged = point;
    unsentChanged.pointByte1 = 0x00;
    unsentChanged.pointByte2 = 0xFF;
    unsentChanged.pointWord3 = 0x0000;
    unsentChanged.pointWord7 = 0xFFFF;
    const TouchCalibrationPoint before = point;

    FakeDevice dev(device());
    ASSERT_EQ(ZuGripper_SetCalibrationPoint(&dev.bus, Dev, &point, 0), ZU_RESULT_OK);
    ASSERT_EQ(ZuGripper_SetCalibrationPoint(&dev.bus, Dev, &unsentChanged, 0), ZU_RESULT_OK);
    ASSERT_EQ(dev.sent.size(), 2u);
    EXPECT_EQ(dev.sent[0], frame(Dev, {0xB0, 0x01, 0x34, 0x12, 0x99, 0xAA, 0xBB}));
    EXPECT_EQ(dev.sent[1], dev.sent[0]);
    EXPECT_EQ(std::memcmp(&point, &before, sizeof point), 0);
}

// A segment read sends only pointIndex, whatever the rest of the record holds.
TEST(CalibrationPoints, SegmentRequestsCarryOnlyThePointIndex) {
    TouchCalibrationPoint point;
    std::memset(&point, 0x5A, sizeof point);
    point.pointIndex = 0x07;
    FakeDevice dev(device());
    ASSERT_EQ(ZuGripper_GetCalibrationPointSegment1(&dev.bus, Dev, &point, 0), ZU_RESULT_OK);
    ASSERT_EQ(ZuGripper_GetCalibrationPointSegment2(&dev.bus, Dev, &point, 0), ZU_RESULT_OK);
    ASSERT_EQ(dev.sent.size(), 2u);
    EXPECT_EQ(dev.sent[0], frame(Dev, {0xB1, 0x07}));
    EXPECT_EQ(dev.sent[1], frame(Dev, {0xB2, 0x07}));
}

// Each reply as the device may send it, judged by the synchronous export and by its parser. A
// reply with a different code never reaches the export (its hook takes only its own code), so the
// export times out where the parser says 253.
struct ReplyCase {
    const char* name;
    const Export* e;
    ServoFrame reply;
    ResultCode syncRc;
    ResultCode parseRc;
    Outputs written;  // the outputs after a result of 0; otherwise nothing may change
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

ServoFrame reply(std::initializer_list<uint8_t> data, std::optional<uint8_t> len = std::nullopt) {
    return frame(ReplyId, data, len);
}

const ReplyCase ReplyCases[] = {
    // Segment 1: code and len 7; data[1] is the first point byte, 0 included.
    {"segment1_full", &Segment1, reply({0xB1, 0x5A, 0x11, 0x33, 0x22, 0x55, 0x44}), 0, 0,
     withSegment1(0x5A, 0x11, 0x2233, 0x4455)},
    {"segment1_zero_first_byte_is_data", &Segment1, reply({0xB1, 0x00, 0x11, 0x33, 0x22, 0x55, 0x44}), 0, 0,
     withSegment1(0x00, 0x11, 0x2233, 0x4455)},
    {"segment1_longer_reply_fills_only_its_segment", &Segment1,
     reply({0xB1, 0x5A, 0x11, 0x33, 0x22, 0x55, 0x44, 0x99, 0x99, 0x99}), 0, 0, withSegment1(0x5A, 0x11, 0x2233, 0x4455)},
    {"segment1_len_6", &Segment1, reply({0xB1, 0x5A, 0x11, 0x33, 0x22, 0x55, 0x44}, 6), 253, 253, {}},
    {"segment1_code_only", &Segment1, reply({0xB1, 0x5A, 0x11, 0x33, 0x22, 0x55, 0x44}, 1), 253, 253, {}},
    {"segment1_given_a_segment2_reply", &Segment1, reply({0xB2, 0x5A, 0x11, 0x33, 0x22, 0x55, 0x44}), 250, 253, {}},
    // Segment 2: code and len 6; data[1] is the low byte of pointWord7.
    {"segment2_full", &Segment2, reply({0xB2, 0x77, 0x88, 0x99, 0xAA, 0xBB}), 0, 0, withSegment2(0x8877, 0xAA99, 0xBB)},
    {"segment2_zero_low_byte_is_data", &Segment2, reply({0xB2, 0x00, 0x88, 0x99, 0xAA, 0xBB}), 0, 0,
     withSegment2(0x8800, 0xAA99, 0xBB)},
    {"segment2_longer_reply_fills_only_its_segment", &Segment2, reply({0xB2, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0x99, 0x99}), 0, 0,
     withSegment2(0x8877, 0xAA99, 0xBB)},
    {"segment2_len_5", &Segment2, reply({0xB2, 0x77, 0x88, 0x99, 0xAA, 0xBB}, 5), 253, 253, {}},
    {"segment2_given_a_segment1_reply", &Segment2, reply({0xB1, 0x77, 0x88, 0x99, 0xAA, 0xBB}), 250, 253, {}},
    // ADC value: the export tests the length before the flag, its parser the flag first.
    {"adc_value", &Adc, reply({0xB6, 0x01, 0x34, 0x12}), 0, 0, withAdc(0x1234)},
    {"adc_failure_full_length", &Adc, reply({0xB6, 0x00, 0x34, 0x12}), 251, 251, {}},
    {"adc_failure_len_3", &Adc, reply({0xB6, 0x00, 0x34}), 253, 251, {}},
    {"adc_failure_len_2", &Adc, reply({0xB6, 0x00}), 253, 251, {}},
    {"adc_success_len_3", &Adc, reply({0xB6, 0x01, 0x34}), 253, 253, {}},
    {"adc_code_only", &Adc, reply({0xB6, 0x01, 0x34, 0x12}, 1), 253, 253, {}},
    {"adc_given_an_encoder_reply", &Adc, reply({0xAB, 0x01, 0x34, 0x12}), 250, 253, {}},
    // Acknowledgements: code, len 2, flag.
    {"calibrate_ok", &Calibrate, reply({0xB5, 0x01}), 0, 0, {}},
    {"calibrate_ok_longer", &Calibrate, reply({0xB5, 0x01, 0x00, 0x00}), 0, 0, {}},
    {"calibrate_refused", &Calibrate, reply({0xB5, 0x00}), 251, 251, {}},
    {"calibrate_flag_past_len", &Calibrate, reply({0xB5, 0x01}, 1), 253, 253, {}},
    {"calibrate_given_a_set_point_reply", &Calibrate, reply({0xB0, 0x01}), 250, 253, {}},
    {"set_point_ok", &SetPoint, reply({0xB0, 0x01}), 0, 0, {}},
    {"set_point_refused", &SetPoint, reply({0xB0, 0x00}), 251, 251, {}},
    {"set_point_flag_past_len", &SetPoint, reply({0xB0, 0x01}, 1), 253, 253, {}},
    {"set_point_given_a_calibrate_reply", &SetPoint, reply({0xB5, 0x01}), 250, 253, {}},
};

class CalibrationReplies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(CalibrationReplies, ExportAndParserJudgeTheReplyInTheirOwnOrder) {
    const ReplyCase& c = GetParam();
    const Outputs expected = c.syncRc == ZU_RESULT_OK ? c.written : Outputs{};

    FakeDevice dev(device());
    dev.replyFrames({c.reply}, /*thenClockOut=*/c.syncRc == ZU_RESULT_TIMEOUT);
    Outputs viaExport;
    EXPECT_EQ(c.e->call(&dev.bus, Dev, viaExport, 100), c.syncRc);
    EXPECT_EQ(viaExport, expected);
    EXPECT_TRUE(dev.hooksIdle());

    Outputs viaParser;
    uint16_t idOut = 0;
    EXPECT_EQ(c.e->parse(&c.reply, &idOut, viaParser), c.parseRc);
    EXPECT_EQ(idOut, ReplyId);
    EXPECT_EQ(viaParser, c.parseRc == ZU_RESULT_OK ? c.written : Outputs{});

    // The generic value parser reads 0xB6 replies the same way.
    if (c.e == &Adc && c.reply.data[0] == 0xB6) {
        uint16_t generic = 0xEEEE;
        uint16_t genericId = 0;
        EXPECT_EQ(AsynParse_ZuGripper_GetParam(&c.reply, &genericId, &generic), c.parseRc);
        EXPECT_EQ(generic, viaParser.adc);
        EXPECT_EQ(genericId, ReplyId);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CalibrationReplies, ::testing::ValuesIn(ReplyCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
