// SPDX-License-Identifier: Apache-2.0
// The three motor PID loops: every loop runs through the same cases, so a loop wired to the wrong
// code, a gain in the wrong place or a check in the wrong order shows up as the loop's name.
// Replies to waiting calls come from the fixture's responder thread (serve), so that a reply a
// call does not take ends it with a timeout rather than leaving it waiting.
#include "fake_device.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using zutest::FakeDevice;
using zutest::frame;

// Checks the get and set calls for motor gains, and their parsers, through a table of function
// pointers, so one test body serves position, speed and current alike. Reply tables are shared
// between the loops: their rows hold 0 as the code, and withCode makes a copy with the code of the
// loop under test. That copy then goes to the synchronous call through the fake device's responder
// and directly to the parser, and each verdict is compared with its own column. Sentinel gains
// show whether a call that failed has written to its output.
static bool operator==(const PidGains& a, const PidGains& b) { return a.kp == b.kp && a.ki == b.ki && a.kd == b.kd; }
// Hex makes swapped bytes easy to spot in a failure message. The base is sticky on a stream, so it
// is set back to decimal for whatever gtest prints next.
static void PrintTo(const PidGains& g, std::ostream* os) {
    *os << std::hex << "{kp 0x" << g.kp << ", ki 0x" << g.ki << ", kd 0x" << g.kd << "}" << std::dec;
}

namespace {

using GetFn = ResultCode (*)(ServoBus*, uint8_t, PidGains*, uint16_t);
using SetFn = ResultCode (*)(ServoBus*, uint8_t, const PidGains*, uint16_t);
using GetParser = ResultCode (*)(const ServoFrame*, uint16_t*, PidGains*);
using SetParser = ResultCode (*)(const ServoFrame*, uint16_t*);

// The pointer types are the same for every loop, so the compiler cannot notice an entry taken from
// the wrong loop; the distinct codes let the tests notice it at run time.
struct Loop {
    const char* name;
    // The first byte of the request and also of its reply.
    uint8_t getCode, setCode;
    GetFn get;
    SetFn set;
    GetParser parseGet;
    SetParser parseSet;
};

// In each row the set code is the get code plus 3, as in 0xA1 and 0xA4. A new loop added here is
// picked up by every test below.
const Loop kLoops[] = {
    {"position", 0xA1, 0xA4, ZuGripper_GetMotorPositionPid, ZuGripper_SetMotorPositionPid,
     AsynParse_ZuGripper_GetMotorPositionPid, AsynParse_ZuGripper_SetMotorPositionPid},
    {"speed", 0xA2, 0xA5, ZuGripper_GetMotorSpeedPid, ZuGripper_SetMotorSpeedPid, AsynParse_ZuGripper_GetMotorSpeedPid,
     AsynParse_ZuGripper_SetMotorSpeedPid},
    {"current", 0xA3, 0xA6, ZuGripper_GetMotorCurrentPid, ZuGripper_SetMotorCurrentPid,
     AsynParse_ZuGripper_GetMotorCurrentPid, AsynParse_ZuGripper_SetMotorCurrentPid},
};

// Every byte differs from the matching byte in kReplied, so a gain of which only one half was
// written is caught as well.
constexpr PidGains kUntouched{0xDEAD, 0xBEEF, 0xCAFE};
// The gains every full reply below carries: kp 0x0102, ki 0x0304, kd 0x0506, low byte first.
constexpr PidGains kReplied{0x0102, 0x0304, 0x0506};

// Takes the frame by value, so the shared table row keeps its placeholder for the next loop. The
// length is left as it was, which keeps shortened rows short.
ServoFrame withCode(ServoFrame f, uint8_t code) {
    f.data[0] = code;
    return f;
}

TEST(MotorPid, TimeoutZeroSendsTheExactRequestAndWritesNothing) {
    for (const Loop& loop : kLoops) {
        SCOPED_TRACE(loop.name);
        FakeDevice dev(FakeDevice::Options{.id = 0x42});
        // A reply that arrives while nobody waits must not reach the caller's record.
        dev.replyFrames({frame(0x142, {loop.getCode, 0x01, 0x02, 0x01, 0x04, 0x03, 0x06, 0x05})});
        // Set before the get and compared straight after it, so the early reply above has had its
        // chance to reach this record.
        PidGains gains = kUntouched;
        EXPECT_EQ(loop.get(&dev.bus, 0x42, &gains, 0), ZU_RESULT_OK);
        EXPECT_EQ(gains, kUntouched);

        const PidGains written{0x0102, 0x0304, 0x0506};
        EXPECT_EQ(loop.set(&dev.bus, 0x42, &written, 0), ZU_RESULT_OK);

        // Stops this test if a request is missing, since the lines below index both entries.
        ASSERT_EQ(dev.sent.size(), 2u);
        EXPECT_EQ(dev.sent[0], frame(0x42, {loop.getCode}));
        // Each gain goes out low byte first, so kp 0x0102 becomes 0x02, 0x01. The request has 7
        // bytes against 8 in a get reply, which carries a flag after the code.
        EXPECT_EQ(dev.sent[1], frame(0x42, {loop.setCode, 0x02, 0x01, 0x04, 0x03, 0x06, 0x05}));
        EXPECT_TRUE(dev.hooksIdle());
    }
}

// data[0] of every row is replaced by the loop's get code.
struct GetReplyCase {
    // Shown together with the loop's name when a check fails.
    const char* name;
    ServoFrame reply;
    ResultCode sync;    // the synchronous get: code, full length, then flag
    ResultCode parser;  // its parser: code, length 2, flag, then full length
};

// A full reply has 8 bytes: code, flag and three words. kp is data[2] + 256 * data[3], here 0x02 +
// 0x0100 = 0x0102. All six gain bytes differ, so a wrong offset or byte order cannot pass by
// chance. The 0x80 row shows that the flag is tested against zero and not compared with 1.
const std::vector<GetReplyCase> kGetReplies = {
    {"full reply", frame(0x105, {0, 0x01, 0x02, 0x01, 0x04, 0x03, 0x06, 0x05}), ZU_RESULT_OK, ZU_RESULT_OK},
    {"longer reply", frame(0x105, {0, 0x01, 0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x99}), ZU_RESULT_OK, ZU_RESULT_OK},
    {"any non-zero flag", frame(0x105, {0, 0x80, 0x02, 0x01, 0x04, 0x03, 0x06, 0x05}), ZU_RESULT_OK, ZU_RESULT_OK},
    {"success one byte short", frame(0x105, {0, 0x01, 0x02, 0x01, 0x04, 0x03, 0x06, 0x05}, 7), ZU_RESULT_MALFORMED,
     ZU_RESULT_MALFORMED},
    {"failure at full length", frame(0x105, {0, 0x00, 0x02, 0x01, 0x04, 0x03, 0x06, 0x05}), ZU_RESULT_REFUSED,
     ZU_RESULT_REFUSED},
    {"failure one byte short", frame(0x105, {0, 0x00, 0x02, 0x01, 0x04, 0x03, 0x06, 0x05}, 7), ZU_RESULT_MALFORMED,
     ZU_RESULT_REFUSED},
    {"bare failure", frame(0x105, {0, 0x00}), ZU_RESULT_MALFORMED, ZU_RESULT_REFUSED},
    {"code only, gains in the record", frame(0x105, {0, 0x01, 0x02, 0x01, 0x04, 0x03, 0x06, 0x05}, 1),
     ZU_RESULT_MALFORMED, ZU_RESULT_MALFORMED},
};

// The two orders part on "bare failure", length 2 with flag 0: the synchronous get stops at 2 < 8
// with MALFORMED, while the parser accepts 2 bytes, reads the flag and answers REFUSED. With a set
// flag both end at MALFORMED when the gains are cut short.
TEST(MotorPid, GetTestsLengthBeforeFlagItsParserFlagBeforeLength) {
    for (const Loop& loop : kLoops) {
        for (const GetReplyCase& c : kGetReplies) {
            SCOPED_TRACE(std::string(loop.name) + ": " + c.name);
            // Named rather than passed inline because the parser below needs the address of the
            // same frame.
            const ServoFrame reply = withCode(c.reply, loop.getCode);

            FakeDevice dev;
            dev.serve({reply});
            PidGains gains = kUntouched;
            EXPECT_EQ(loop.get(&dev.bus, 5, &gains, 100), c.sync);
            // Success must deliver all three gains, and any other result must leave all three
            // alone.
            EXPECT_EQ(gains, c.sync == ZU_RESULT_OK ? kReplied : kUntouched);

            uint16_t idOut = 0;
            PidGains parsed = kUntouched;
            EXPECT_EQ(loop.parseGet(&reply, &idOut, &parsed), c.parser);
            EXPECT_EQ(idOut, 0x105);
            EXPECT_EQ(parsed, c.parser == ZU_RESULT_OK ? kReplied : kUntouched);
        }
    }
}

// Walks the six codes of the table for each parser and skips its own, which leaves five wrong
// codes per loop. The set code of the same loop is among them.
TEST(MotorPid, GetParserTakesOnlyItsOwnLoopsGetCode) {
    for (const Loop& loop : kLoops) {
        for (const Loop& other : kLoops) {
            for (uint8_t code : {other.getCode, other.setCode}) {
                // The only code this parser accepts, already covered by the reply table.
                if (code == loop.getCode) continue;
                SCOPED_TRACE(std::string(loop.name) + " parser, code " + std::to_string(code));
                // The identifier is reported as its low 16 bits, whatever lies above them.
                const ServoFrame f = frame(0x30105, {code, 0x01, 0x02, 0x01, 0x04, 0x03, 0x06, 0x05});
                uint16_t idOut = 0;
                PidGains parsed = kUntouched;
                EXPECT_EQ(loop.parseGet(&f, &idOut, &parsed), ZU_RESULT_MALFORMED);
                // 0x30105 cut to 16 bits is 0x0105. It is reported although the code is rejected.
                EXPECT_EQ(idOut, 0x0105);
                EXPECT_EQ(parsed, kUntouched);
            }
        }
    }
}

// One verdict per row, shared by the synchronous set and both parsers.
struct AckCase {
    const char* name;
    ServoFrame reply;  // data[0] replaced by the loop's set code
    ResultCode expected;
};

// Extra bytes do no harm, but a length below 2 does: the last row has a set flag in data[1] and is
// still MALFORMED, because length 1 does not cover it.
const std::vector<AckCase> kSetReplies = {
    {"success", frame(0x105, {0, 0x01}), ZU_RESULT_OK},
    {"success with extra bytes", frame(0x105, {0, 0x01, 0x55}), ZU_RESULT_OK},
    {"failure", frame(0x105, {0, 0x00}), ZU_RESULT_REFUSED},
    {"code only, flag byte set in the record", frame(0x105, {0, 0x01}, 1), ZU_RESULT_MALFORMED},
};

// Set replies are acknowledgements: the export, its parser and the generic Ack parser agree.
TEST(MotorPid, SetReplyIsAStrictAcknowledgement) {
    // These gains only fill the request; the verdict comes from the reply alone.
    const PidGains written{1, 2, 3};
    for (const Loop& loop : kLoops) {
        for (const AckCase& c : kSetReplies) {
            SCOPED_TRACE(std::string(loop.name) + ": " + c.name);
            const ServoFrame reply = withCode(c.reply, loop.setCode);

            FakeDevice dev;
            dev.serve({reply});
            EXPECT_EQ(loop.set(&dev.bus, 5, &written, 100), c.expected);

            uint16_t idOut = 0;
            EXPECT_EQ(loop.parseSet(&reply, &idOut), c.expected);
            EXPECT_EQ(idOut, 0x105);
            // Cleared so that the Ack parser is seen to write the identifier on its own.
            idOut = 0;
            EXPECT_EQ(AsynParse_ZuGripper_Ack(&reply, &idOut), c.expected);
            EXPECT_EQ(idOut, 0x105);
        }
    }
}

// The same two-byte success frame goes to both parsers. The loop's own parser compares data[0] and
// answers MALFORMED; Ack looks at length and flag only, so it answers OK even for a get code.
TEST(MotorPid, SetParserTakesOnlyItsOwnCodeWhileAckTakesAny) {
    for (const Loop& loop : kLoops) {
        for (const Loop& other : kLoops) {
            for (uint8_t code : {other.getCode, other.setCode}) {
                if (code == loop.setCode) continue;
                SCOPED_TRACE(std::string(loop.name) + " parser, code " + std::to_string(code));
                const ServoFrame f = frame(0x105, {code, 0x01});
                uint16_t idOut = 0;
                EXPECT_EQ(loop.parseSet(&f, &idOut), ZU_RESULT_MALFORMED);
                EXPECT_EQ(idOut, 0x105);
                EXPECT_EQ(AsynParse_ZuGripper_Ack(&f, &idOut), ZU_RESULT_OK);
            }
        }
    }
}

// The order of the two faults matters: the refused send belongs to the first get and the silence
// to the second. Swapping them would swap the expected codes.
TEST(MotorPid, TransportFailuresLeaveGainsUntouched) {
    for (const Loop& loop : kLoops) {
        SCOPED_TRACE(loop.name);
        FakeDevice dev;
        dev.refuse();
        dev.silence();
        PidGains gains = kUntouched;
        EXPECT_EQ(loop.get(&dev.bus, 5, &gains, 100), ZU_RESULT_SEND_FAILED);
        EXPECT_EQ(loop.get(&dev.bus, 5, &gains, 100), ZU_RESULT_TIMEOUT);
        EXPECT_EQ(gains, kUntouched);
        EXPECT_TRUE(dev.hooksIdle());
    }
}

// Both timeouts are tried so that the check is proven ahead of the send whether or not the call
// would wait.
TEST(MotorPid, NullPointersGive252AndSendNothing) {
    for (const Loop& loop : kLoops) {
        for (uint16_t timeout : {uint16_t{0}, uint16_t{100}}) {
            SCOPED_TRACE(std::string(loop.name) + ", timeout " + std::to_string(timeout));
            FakeDevice dev;
            // Input for the set and output for the get, so one comparison at the end covers the
            // four calls.
            PidGains gains = kUntouched;
            EXPECT_EQ(loop.get(nullptr, 5, &gains, timeout), ZU_RESULT_NULL_ARGUMENT);
            EXPECT_EQ(loop.get(&dev.bus, 5, nullptr, timeout), ZU_RESULT_NULL_ARGUMENT);
            EXPECT_EQ(loop.set(nullptr, 5, &gains, timeout), ZU_RESULT_NULL_ARGUMENT);
            EXPECT_EQ(loop.set(&dev.bus, 5, nullptr, timeout), ZU_RESULT_NULL_ARGUMENT);
            EXPECT_TRUE(dev.sent.empty());
            EXPECT_TRUE(dev.hooksIdle());
            EXPECT_EQ(gains, kUntouched);
        }
    }
}

// Each call has exactly one null pointer and otherwise valid arguments, so nothing else can
// explain the result.
TEST(MotorPid, ParserNullPointersGive252AndWriteNothing) {
    for (const Loop& loop : kLoops) {
        SCOPED_TRACE(loop.name);
        const ServoFrame get = frame(0x105, {loop.getCode, 0x01, 0x02, 0x01, 0x04, 0x03, 0x06, 0x05});
        const ServoFrame set = frame(0x105, {loop.setCode, 0x01});
        uint16_t idOut = 0x7777;
        PidGains gains = kUntouched;
        EXPECT_EQ(loop.parseGet(&get, nullptr, &gains), ZU_RESULT_NULL_ARGUMENT);
        EXPECT_EQ(loop.parseGet(&get, &idOut, nullptr), ZU_RESULT_NULL_ARGUMENT);
        EXPECT_EQ(loop.parseGet(nullptr, &idOut, &gains), ZU_RESULT_NULL_ARGUMENT);
        EXPECT_EQ(loop.parseSet(&set, nullptr), ZU_RESULT_NULL_ARGUMENT);
        EXPECT_EQ(loop.parseSet(nullptr, &idOut), ZU_RESULT_NULL_ARGUMENT);
        // Both outputs keep their sentinels through all five calls, so a null in one argument must
        // be noticed before the other output is written.
        EXPECT_EQ(idOut, 0x7777);
        EXPECT_EQ(gains, kUntouched);
    }
}

}  // namespace
