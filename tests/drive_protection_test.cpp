// SPDX-License-Identifier: Apache-2.0
// Protection configuration and pure-current control. 0xA8 and 0xA9 each have a strict export and
// a bare flag-only one; the cases below are the replies that tell the two apart, fed to both and to
// the parsers.
// Replies to waiting calls come from the fixture's responder thread (serve), so that a reply a
// call does not take ends it with a timeout rather than leaving it waiting.
#include "fake_device.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using zutest::FakeDevice;
using zutest::frame;

namespace {

// Compares three ways of judging the same reply. The strict calls need the full length and then a
// set flag, the flag-only calls look at data[1] alone, and the parsers read the flag once two
// bytes are there. Each table row holds one frame with the verdict expected from each way, and
// every synchronous call gets its own fake device to serve that frame. Outputs start from this
// sentinel word, which differs in both bytes from the 0x1234 that the replies carry, so a rejected
// reply must leave it standing.
constexpr uint16_t kUntouched = 0xBEEF;

TEST(Protection, TimeoutZeroSendsTheExactRequest) {
    // The calls differ in their parameters; the lambdas bind all but the bus, so one loop can run
    // them.
    struct Case {
        const char* name;
        std::function<ResultCode(ServoBus*)> send;
        ServoFrame request;
    };
    // Declared ahead of the table because the first lambda captures it by reference and runs
    // later, inside the loop.
    uint16_t out = kUntouched;
    // Calls that share a code need not send the same request: SetProtectionCfg appends 0x0A0B as
    // 0x0B, 0x0A, while Set_Protoctl sends the bare 0xA9. The two 0xA8 reads send identical
    // frames.
    const Case cases[] = {
        {"GetProtectionCfg", [&](ServoBus* b) { return ZuGripper_GetProtectionCfg(b, 0x42, &out, 0); },
         frame(0x42, {0xA8})},
        {"Read_Protoctl", [](ServoBus* b) { return ZuGripper_Read_Protoctl(b, 0x42, 0); }, frame(0x42, {0xA8})},
        {"SetProtectionCfg", [](ServoBus* b) { return ZuGripper_SetProtectionCfg(b, 0x42, 0x0A0B, 0); },
         frame(0x42, {0xA9, 0x0B, 0x0A})},
        {"Set_Protoctl", [](ServoBus* b) { return ZuGripper_Set_Protoctl(b, 0x42, 0); }, frame(0x42, {0xA9})},
        {"SetPureCurrentControl", [](ServoBus* b) { return ZuGripper_SetPureCurrentControl(b, 0x42, 0x0A0B, 0); },
         frame(0x42, {0xAF, 0x0B, 0x0A})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new device per row, so that its list of sent frames holds this request alone.
        FakeDevice dev(FakeDevice::Options{.id = 0x42});
        // A reply that arrives while nobody waits must not reach the caller's output.
        dev.replyFrames({frame(0x142, {c.request.data[0], 0x01, 0x34, 0x12})});
        EXPECT_EQ(c.send(&dev.bus), ZU_RESULT_OK);
        // Guards the index on the next line.
        ASSERT_EQ(dev.sent.size(), 1u);
        EXPECT_EQ(dev.sent[0], c.request);
        EXPECT_TRUE(dev.hooksIdle());
        EXPECT_EQ(out, kUntouched);
    }
}

// Bytes past len stay in the received record: the flag-only read looks at data[1] whatever len says.
struct ReadCase {
    const char* name;
    ServoFrame reply;
    ResultCode strict;    // GetProtectionCfg: code, length 4, then flag
    ResultCode flagOnly;  // Read_Protoctl: data[1] alone
    ResultCode parser;    // the dedicated parser and GetParam: code, length 2, flag, length 4
};

// Take "success one byte short", length 3 with flag 1. The strict read stops at 3 < 4 with
// MALFORMED, the flag-only read sees data[1] set and answers OK, and the parsers pass 3 >= 2 and
// the flag, then fail on 3 < 4 with MALFORMED. A "bare failure" of length 2 instead sets the
// strict read apart from the other two.
TEST(Protection, ReadRepliesJudgedStrictFlagOnlyAndByTheParsers) {
    const std::vector<ReadCase> cases = {
        {"full reply", frame(0x105, {0xA8, 0x01, 0x34, 0x12}), ZU_RESULT_OK, ZU_RESULT_OK, ZU_RESULT_OK},
        {"failure at full length", frame(0x105, {0xA8, 0x00, 0x34, 0x12}), ZU_RESULT_REFUSED, ZU_RESULT_REFUSED,
         ZU_RESULT_REFUSED},
        {"bare failure", frame(0x105, {0xA8, 0x00}), ZU_RESULT_MALFORMED, ZU_RESULT_REFUSED, ZU_RESULT_REFUSED},
        {"success one byte short", frame(0x105, {0xA8, 0x01, 0x34, 0x12}, 3), ZU_RESULT_MALFORMED, ZU_RESULT_OK,
         ZU_RESULT_MALFORMED},
        {"code only, set flag byte in the record", frame(0x105, {0xA8, 0x01}, 1), ZU_RESULT_MALFORMED, ZU_RESULT_OK,
         ZU_RESULT_MALFORMED},
        {"code only, clear flag byte in the record", frame(0x105, {0xA8, 0x00}, 1), ZU_RESULT_MALFORMED,
         ZU_RESULT_REFUSED, ZU_RESULT_MALFORMED},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Each served reply is meant for one call, so the strict and the flag-only read get
            // separate devices and cannot take each other's frame.
            FakeDevice dev;
            dev.serve({c.reply});
            uint16_t out = kUntouched;
            EXPECT_EQ(ZuGripper_GetProtectionCfg(&dev.bus, 5, &out, 100), c.strict);
            // The word is low byte first: 0x34 + 256 * 0x12 = 0x1234.
            EXPECT_EQ(out, c.strict == ZU_RESULT_OK ? 0x1234 : kUntouched);
        }
        {
            FakeDevice dev;
            dev.serve({c.reply});
            // This call has no output parameter, so its result code is all there is to compare.
            EXPECT_EQ(ZuGripper_Read_Protoctl(&dev.bus, 5, 100), c.flagOnly);
        }
        // Worked out once, because the dedicated parser and GetParam must agree on the value as
        // well as on the code.
        const uint16_t expectedValue = c.parser == ZU_RESULT_OK ? 0x1234 : kUntouched;
        uint16_t idOut = 0;
        uint16_t value = kUntouched;
        EXPECT_EQ(AsynParse_ZuGripper_GetProtectionCfg(&c.reply, &idOut, &value), c.parser);
        EXPECT_EQ(idOut, 0x105);
        EXPECT_EQ(value, expectedValue);

        // Both outputs are put back so that the second parser cannot pass on what the first one
        // wrote.
        idOut = 0;
        value = kUntouched;
        EXPECT_EQ(AsynParse_ZuGripper_GetParam(&c.reply, &idOut, &value), c.parser) << "GetParam";
        EXPECT_EQ(idOut, 0x105);
        EXPECT_EQ(value, expectedValue);
    }
}

// The three acknowledged writes. data[0] of every row is replaced by the write's code.
struct AckCase {
    // The rows are shared by both writes, so the label is joined to the write's name in the trace.
    const char* name;
    ServoFrame reply;
    ResultCode strict;    // SetProtectionCfg, SetPureCurrentControl, their parsers and Ack
    ResultCode flagOnly;  // Set_Protoctl
};

// One code with its calls. The strict call takes a value before the timeout; the flag-only call
// has no value to take.
struct Write {
    const char* name;
    uint8_t code;
    ResultCode (*strict)(ServoBus*, uint8_t, uint16_t, uint16_t);
    ResultCode (*flagOnly)(ServoBus*, uint8_t, uint16_t);  // null for 0xAF
    ResultCode (*parser)(const ServoFrame*, uint16_t*);
};

TEST(Protection, WriteRepliesJudgedStrictFlagOnlyAndByTheParsers) {
    // Only 0xA9 has a flag-only call; the null entry makes the test skip that part for 0xAF.
    const Write writes[] = {
        {"protection", 0xA9, ZuGripper_SetProtectionCfg, ZuGripper_Set_Protoctl, AsynParse_ZuGripper_SetProtectionCfg},
        {"pure current", 0xAF, ZuGripper_SetPureCurrentControl, nullptr, AsynParse_ZuGripper_SetPureCurrentControl},
    };
    // The verdicts part only where the length is 1: the strict side answers MALFORMED, while the
    // flag-only side still follows data[1] and answers OK or REFUSED.
    const std::vector<AckCase> cases = {
        {"success", frame(0x105, {0, 0x01}), ZU_RESULT_OK, ZU_RESULT_OK},
        {"failure", frame(0x105, {0, 0x00}), ZU_RESULT_REFUSED, ZU_RESULT_REFUSED},
        {"code only, set flag byte in the record", frame(0x105, {0, 0x01}, 1), ZU_RESULT_MALFORMED, ZU_RESULT_OK},
        {"code only, clear flag byte in the record", frame(0x105, {0, 0x00}, 1), ZU_RESULT_MALFORMED,
         ZU_RESULT_REFUSED},
    };
    for (const Write& w : writes) {
        // The row is copied on purpose: its code byte is overwritten below, and the table must
        // stay as it is for the next write.
        for (AckCase c : cases) {
            SCOPED_TRACE(std::string(w.name) + ": " + c.name);
            c.reply.data[0] = w.code;
            {
                FakeDevice dev;
                dev.serve({c.reply});
                // The value sent has no bearing on the verdict, which rests on the served reply.
                EXPECT_EQ(w.strict(&dev.bus, 5, 0x0A0B, 100), c.strict);
            }
            // Calling through the null entry would crash the test program.
            if (w.flagOnly != nullptr) {
                FakeDevice dev;
                dev.serve({c.reply});
                EXPECT_EQ(w.flagOnly(&dev.bus, 5, 100), c.flagOnly);
            }
            uint16_t idOut = 0;
            EXPECT_EQ(w.parser(&c.reply, &idOut), c.strict);
            EXPECT_EQ(idOut, 0x105);
            // Cleared so that Ack has to report the identifier itself.
            idOut = 0;
            EXPECT_EQ(AsynParse_ZuGripper_Ack(&c.reply, &idOut), c.strict);
            EXPECT_EQ(idOut, 0x105);
        }
    }
}

// The frames are long enough and have a set flag, so only the code can make them MALFORMED. The
// reads and writes are crossed in both directions, and 0xA9 is also crossed with 0xAF.
TEST(Protection, ParsersTakeOnlyTheirOwnCode) {
    struct Case {
        const char* name;
        ServoFrame f;
        // Hides the extra value argument of the reading parsers, so they fit the same loop as the
        // write parsers, which are stored directly.
        std::function<ResultCode(const ServoFrame*, uint16_t*)> parse;
    };
    // Captured by reference in the first row and checked once after the loop, so it has to outlive
    // the table.
    uint16_t value = kUntouched;
    const Case cases[] = {
        {"protection read given the write reply", frame(0x105, {0xA9, 0x01, 0x34, 0x12}),
         [&](const ServoFrame* f, uint16_t* id) { return AsynParse_ZuGripper_GetProtectionCfg(f, id, &value); }},
        {"protection write given the read reply", frame(0x105, {0xA8, 0x01, 0x34, 0x12}),
         AsynParse_ZuGripper_SetProtectionCfg},
        {"protection write given the pure-current reply", frame(0x105, {0xAF, 0x01}), AsynParse_ZuGripper_SetProtectionCfg},
        {"pure current given the protection write reply", frame(0x105, {0xA9, 0x01}),
         AsynParse_ZuGripper_SetPureCurrentControl},
        // The generic reading parser knows 0xA8 but not the write code, and then tests no valueOut.
        {"GetParam given the write reply, null valueOut", frame(0x105, {0xA9, 0x01, 0x34, 0x12}),
         [](const ServoFrame* f, uint16_t* id) { return AsynParse_ZuGripper_GetParam(f, id, nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint16_t idOut = 0;
        EXPECT_EQ(c.parse(&c.f, &idOut), ZU_RESULT_MALFORMED);
        EXPECT_EQ(idOut, 0x105);
    }
    EXPECT_EQ(value, kUntouched);
}

// The bus is the only pointer that most of these calls take; GetProtectionCfg also has an output
// to test. A timeout of 0 must not bypass the check.
TEST(Protection, NullPointersGive252AndSendNothing) {
    for (uint16_t timeout : {uint16_t{0}, uint16_t{100}}) {
        SCOPED_TRACE("timeout " + std::to_string(timeout));
        FakeDevice dev;
        uint16_t out = kUntouched;
        EXPECT_EQ(ZuGripper_GetProtectionCfg(nullptr, 5, &out, timeout), ZU_RESULT_NULL_ARGUMENT);
        EXPECT_EQ(ZuGripper_GetProtectionCfg(&dev.bus, 5, nullptr, timeout), ZU_RESULT_NULL_ARGUMENT);
        EXPECT_EQ(ZuGripper_Read_Protoctl(nullptr, 5, timeout), ZU_RESULT_NULL_ARGUMENT);
        EXPECT_EQ(ZuGripper_SetProtectionCfg(nullptr, 5, 1, timeout), ZU_RESULT_NULL_ARGUMENT);
        EXPECT_EQ(ZuGripper_Set_Protoctl(nullptr, 5, timeout), ZU_RESULT_NULL_ARGUMENT);
        EXPECT_EQ(ZuGripper_SetPureCurrentControl(nullptr, 5, 1, timeout), ZU_RESULT_NULL_ARGUMENT);
        EXPECT_TRUE(dev.sent.empty());
        EXPECT_TRUE(dev.hooksIdle());
        EXPECT_EQ(out, kUntouched);
    }
}

// All three frames would parse successfully, which leaves the null pointer as the sole reason for
// the result.
TEST(Protection, ParserNullPointersGive252AndWriteNothing) {
    const ServoFrame read = frame(0x105, {0xA8, 0x01, 0x34, 0x12});
    const ServoFrame write = frame(0x105, {0xA9, 0x01});
    const ServoFrame pure = frame(0x105, {0xAF, 0x01});
    uint16_t idOut = 0x7777;
    uint16_t value = kUntouched;
    EXPECT_EQ(AsynParse_ZuGripper_GetProtectionCfg(&read, nullptr, &value), ZU_RESULT_NULL_ARGUMENT);
    EXPECT_EQ(AsynParse_ZuGripper_GetProtectionCfg(&read, &idOut, nullptr), ZU_RESULT_NULL_ARGUMENT);
    EXPECT_EQ(AsynParse_ZuGripper_GetProtectionCfg(nullptr, &idOut, &value), ZU_RESULT_NULL_ARGUMENT);
    EXPECT_EQ(AsynParse_ZuGripper_SetProtectionCfg(&write, nullptr), ZU_RESULT_NULL_ARGUMENT);
    EXPECT_EQ(AsynParse_ZuGripper_SetProtectionCfg(nullptr, &idOut), ZU_RESULT_NULL_ARGUMENT);
    EXPECT_EQ(AsynParse_ZuGripper_SetPureCurrentControl(&pure, nullptr), ZU_RESULT_NULL_ARGUMENT);
    EXPECT_EQ(AsynParse_ZuGripper_SetPureCurrentControl(nullptr, &idOut), ZU_RESULT_NULL_ARGUMENT);
    // Checked after the seven calls: none may store the identifier or the value once another
    // pointer is null.
    EXPECT_EQ(idOut, 0x7777);
    EXPECT_EQ(value, kUntouched);
}

// The first read meets the refused send and the second the silence, in the order they were
// scripted. Neither has a reply to copy from, so the sentinel must survive both.
TEST(Protection, TransportFailuresLeaveTheWordUntouched) {
    FakeDevice dev;
    dev.refuse();
    dev.silence();
    uint16_t out = kUntouched;
    EXPECT_EQ(ZuGripper_GetProtectionCfg(&dev.bus, 5, &out, 100), ZU_RESULT_SEND_FAILED);
    EXPECT_EQ(ZuGripper_GetProtectionCfg(&dev.bus, 5, &out, 100), ZU_RESULT_TIMEOUT);
    EXPECT_EQ(out, kUntouched);
    EXPECT_TRUE(dev.hooksIdle());
}

}  // namespace
