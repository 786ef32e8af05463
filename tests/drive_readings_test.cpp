// SPDX-License-Identifier: Apache-2.0
// Encoder, stroke and current readings. Each code has a strict reader, its parser and the generic
// GetParam parser; three codes also have an untested reader that takes whatever reply arrived.
// Replies to waiting calls come from the fixture's responder thread (serve), so that a reply a
// call does not take ends it with a timeout rather than leaving it waiting.
#include "fake_device.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using zutest::FakeDevice;
using zutest::frame;

namespace {

using ReadFn = ResultCode (*)(ServoBus*, uint8_t, uint16_t*, uint16_t);
using ValueParser = ResultCode (*)(const ServoFrame*, uint16_t*, uint16_t*);

struct Reading {
    const char* name;
    uint8_t code;
    ReadFn strict;
    ReadFn untested;  // null where the code has no untested twin
    ValueParser parser;
};

const Reading kReadings[] = {
    {"Iq current", 0xAA, ZuGripper_GetIqCurrent, nullptr, AsynParse_ZuGripper_GetIqCurrent},
    {"encoder now / stroke", 0xAB, ZuGripper_GetEncoderNow, ZuGripper_GetStroke, AsynParse_ZuGripper_GetEncoderNow},
    {"encoder limit / stroke limit", 0xAC, ZuGripper_GetEncoderLimit, ZuGripper_GetStroke_Limit,
     AsynParse_ZuGripper_GetEncoderLimit},
    {"encoder rated / read value", 0xAD, ZuGripper_GetEncoderRated, ZuGripperReadEncoderValue,
     AsynParse_ZuGripper_GetEncoderRated},
};

constexpr uint16_t kUntouched = 0xBEEF;

ServoFrame withCode(ServoFrame f, uint8_t code) {
    f.data[0] = code;
    return f;
}

TEST(Readings, TimeoutZeroSendsTheCodeAloneAndWritesNothing) {
    for (const Reading& r : kReadings) {
        for (ReadFn read : {r.strict, r.untested}) {
            if (read == nullptr) continue;
            SCOPED_TRACE(std::string(r.name) + (read == r.strict ? ", strict" : ", untested"));
            FakeDevice dev(FakeDevice::Options{.id = 0x42});
            dev.replyFrames({frame(0x142, {r.code, 0x01, 0x34, 0x12})});  // nobody waits for it
            uint16_t out = kUntouched;
            EXPECT_EQ(read(&dev.bus, 0x42, &out, 0), ZU_RESULT_OK);
            EXPECT_EQ(out, kUntouched);
            ASSERT_EQ(dev.sent.size(), 1u);
            EXPECT_EQ(dev.sent[0], frame(0x42, {r.code}));
            EXPECT_TRUE(dev.hooksIdle());
        }
    }
}

TEST(Readings, SetEncoderRatedSendsTheValueLowByteFirst) {
    FakeDevice dev(FakeDevice::Options{.id = 0x42});
    EXPECT_EQ(ZuGripper_SetEncoderRated(&dev.bus, 0x42, 0x1234, 0), ZU_RESULT_OK);
    ASSERT_EQ(dev.sent.size(), 1u);
    EXPECT_EQ(dev.sent[0], frame(0x42, {0xAE, 0x34, 0x12}));
}

// data[0] of every row is replaced by the reading's code. Bytes past len stay in the record, as
// a transport may leave them there.
struct ReadReplyCase {
    const char* name;
    ServoFrame reply;
    ResultCode strict;    // code, length 4, then flag
    ResultCode parser;    // code, length 2, flag, then length 4; GetParam alike
    ResultCode untested;  // whatever arrived
};

const std::vector<ReadReplyCase> kReadReplies = {
    {"full reply", frame(0x105, {0, 0x01, 0x34, 0x12}), ZU_RESULT_OK, ZU_RESULT_OK, ZU_RESULT_OK},
    {"longer reply", frame(0x105, {0, 0x01, 0x34, 0x12, 0x77, 0x66}), ZU_RESULT_OK, ZU_RESULT_OK, ZU_RESULT_OK},
    {"failure at full length", frame(0x105, {0, 0x00, 0x34, 0x12}), ZU_RESULT_REFUSED, ZU_RESULT_REFUSED, ZU_RESULT_OK},
    {"bare failure, value in the record", frame(0x105, {0, 0x00, 0x34, 0x12}, 2), ZU_RESULT_MALFORMED,
     ZU_RESULT_REFUSED, ZU_RESULT_OK},
    {"failure one byte short", frame(0x105, {0, 0x00, 0x34, 0x12}, 3), ZU_RESULT_MALFORMED, ZU_RESULT_REFUSED,
     ZU_RESULT_OK},
    {"success one byte short", frame(0x105, {0, 0x01, 0x34, 0x12}, 3), ZU_RESULT_MALFORMED, ZU_RESULT_MALFORMED,
     ZU_RESULT_OK},
    {"code only", frame(0x105, {0, 0x01, 0x34, 0x12}, 1), ZU_RESULT_MALFORMED, ZU_RESULT_MALFORMED, ZU_RESULT_OK},
};

TEST(Readings, StrictReaderTestsLengthBeforeFlagParsersFlagBeforeLength) {
    for (const Reading& r : kReadings) {
        for (const ReadReplyCase& c : kReadReplies) {
            SCOPED_TRACE(std::string(r.name) + ": " + c.name);
            const ServoFrame reply = withCode(c.reply, r.code);

            FakeDevice dev;
            dev.serve({reply});
            uint16_t out = kUntouched;
            EXPECT_EQ(r.strict(&dev.bus, 5, &out, 100), c.strict);
            EXPECT_EQ(out, c.strict == ZU_RESULT_OK ? 0x1234 : kUntouched);

            const uint16_t expectedValue = c.parser == ZU_RESULT_OK ? 0x1234 : kUntouched;
            uint16_t idOut = 0;
            uint16_t value = kUntouched;
            EXPECT_EQ(r.parser(&reply, &idOut, &value), c.parser);
            EXPECT_EQ(idOut, 0x105);
            EXPECT_EQ(value, expectedValue);

            idOut = 0;
            value = kUntouched;
            EXPECT_EQ(AsynParse_ZuGripper_GetParam(&reply, &idOut, &value), c.parser) << "GetParam";
            EXPECT_EQ(idOut, 0x105);
            EXPECT_EQ(value, expectedValue);
        }
    }
}

TEST(Readings, UntestedReaderTakesDataTwoAndThreeOfWhateverArrived) {
    for (const Reading& r : kReadings) {
        if (r.untested == nullptr) continue;
        for (const ReadReplyCase& c : kReadReplies) {
            SCOPED_TRACE(std::string(r.name) + ": " + c.name);
            FakeDevice dev;
            dev.serve({withCode(c.reply, r.code)});
            uint16_t out = kUntouched;
            EXPECT_EQ(r.untested(&dev.bus, 5, &out, 100), c.untested);
            EXPECT_EQ(out, 0x1234);
        }
    }
}

TEST(Readings, ReadersTakeOnlyTheirOwnCode) {
    for (const Reading& r : kReadings) {
        for (const Reading& other : kReadings) {
            if (other.code == r.code) continue;
            SCOPED_TRACE(std::string(r.name) + " given the reply of " + other.name);
            const ServoFrame f = frame(0x105, {other.code, 0x01, 0x34, 0x12});
            uint16_t idOut = 0;
            uint16_t value = kUntouched;
            EXPECT_EQ(r.parser(&f, &idOut, &value), ZU_RESULT_MALFORMED);
            EXPECT_EQ(idOut, 0x105);
            EXPECT_EQ(value, kUntouched);

            // Not even the untested reader is handed another code's reply.
            for (ReadFn read : {r.strict, r.untested}) {
                if (read == nullptr) continue;
                FakeDevice dev;
                dev.replyFrames({f}, /*thenClockOut=*/true);
                uint16_t out = kUntouched;
                EXPECT_EQ(read(&dev.bus, 5, &out, 100), ZU_RESULT_TIMEOUT);
                EXPECT_EQ(out, kUntouched);
            }
        }
    }
}

struct AckCase {
    const char* name;
    ServoFrame reply;
    ResultCode expected;
};

TEST(Readings, SetEncoderRatedReplyIsAStrictAcknowledgement) {
    const AckCase cases[] = {
        {"success", frame(0x105, {0xAE, 0x01}), ZU_RESULT_OK},
        {"success with extra bytes", frame(0x105, {0xAE, 0x01, 0x55}), ZU_RESULT_OK},
        {"failure", frame(0x105, {0xAE, 0x00}), ZU_RESULT_REFUSED},
        {"code only, flag byte set in the record", frame(0x105, {0xAE, 0x01}, 1), ZU_RESULT_MALFORMED},
    };
    for (const AckCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevice dev;
        dev.serve({c.reply});
        EXPECT_EQ(ZuGripper_SetEncoderRated(&dev.bus, 5, 0x1234, 100), c.expected);

        uint16_t idOut = 0;
        EXPECT_EQ(AsynParse_ZuGripper_SetEncoderRated(&c.reply, &idOut), c.expected);
        EXPECT_EQ(idOut, 0x105);
        EXPECT_EQ(AsynParse_ZuGripper_Ack(&c.reply, &idOut), c.expected);
    }

    // The dedicated parser wants 0xAE; the generic one takes any code.
    const ServoFrame rated = frame(0x105, {0xAD, 0x01, 0x34, 0x12});
    uint16_t idOut = 0;
    EXPECT_EQ(AsynParse_ZuGripper_SetEncoderRated(&rated, &idOut), ZU_RESULT_MALFORMED);
    EXPECT_EQ(idOut, 0x105);
    EXPECT_EQ(AsynParse_ZuGripper_Ack(&rated, &idOut), ZU_RESULT_OK);
}

TEST(Readings, NullPointersGive252AndSendNothing) {
    for (uint16_t timeout : {uint16_t{0}, uint16_t{100}}) {
        SCOPED_TRACE("timeout " + std::to_string(timeout));
        FakeDevice dev;
        for (const Reading& r : kReadings) {
            for (ReadFn read : {r.strict, r.untested}) {
                if (read == nullptr) continue;
                uint16_t out = kUntouched;
                EXPECT_EQ(read(nullptr, 5, &out, timeout), ZU_RESULT_NULL_ARGUMENT) << r.name;
                EXPECT_EQ(read(&dev.bus, 5, nullptr, timeout), ZU_RESULT_NULL_ARGUMENT) << r.name;
                EXPECT_EQ(out, kUntouched);
            }
        }
        EXPECT_EQ(ZuGripper_SetEncoderRated(nullptr, 5, 0x1234, timeout), ZU_RESULT_NULL_ARGUMENT);
        EXPECT_TRUE(dev.sent.empty());
        EXPECT_TRUE(dev.hooksIdle());
    }
}

TEST(Readings, ParserNullPointersGive252AndWriteNothing) {
    for (const Reading& r : kReadings) {
        SCOPED_TRACE(r.name);
        const ServoFrame f = frame(0x105, {r.code, 0x01, 0x34, 0x12});
        uint16_t idOut = 0x7777;
        uint16_t value = kUntouched;
        EXPECT_EQ(r.parser(&f, nullptr, &value), ZU_RESULT_NULL_ARGUMENT);
        EXPECT_EQ(r.parser(&f, &idOut, nullptr), ZU_RESULT_NULL_ARGUMENT);
        EXPECT_EQ(r.parser(nullptr, &idOut, &value), ZU_RESULT_NULL_ARGUMENT);
        EXPECT_EQ(AsynParse_ZuGripper_GetParam(&f, nullptr, &value), ZU_RESULT_NULL_ARGUMENT);
        EXPECT_EQ(AsynParse_ZuGripper_GetParam(&f, &idOut, nullptr), ZU_RESULT_NULL_ARGUMENT);
        EXPECT_EQ(idOut, 0x7777);
        EXPECT_EQ(value, kUntouched);
    }
    const ServoFrame ack = frame(0x105, {0xAE, 0x01});
    uint16_t idOut = 0x7777;
    EXPECT_EQ(AsynParse_ZuGripper_SetEncoderRated(&ack, nullptr), ZU_RESULT_NULL_ARGUMENT);
    EXPECT_EQ(AsynParse_ZuGripper_SetEncoderRated(nullptr, &idOut), ZU_RESULT_NULL_ARGUMENT);
    EXPECT_EQ(idOut, 0x7777);
}

TEST(Readings, TransportFailuresLeaveTheOutputUntouched) {
    for (const Reading& r : kReadings) {
        for (ReadFn read : {r.strict, r.untested}) {
            if (read == nullptr) continue;
            SCOPED_TRACE(r.name);
            FakeDevice dev;
            dev.refuse();
            dev.silence();
            uint16_t out = kUntouched;
            EXPECT_EQ(read(&dev.bus, 5, &out, 100), ZU_RESULT_SEND_FAILED);
            EXPECT_EQ(read(&dev.bus, 5, &out, 100), ZU_RESULT_TIMEOUT);
            EXPECT_EQ(out, kUntouched);
        }
    }
}

}  // namespace
