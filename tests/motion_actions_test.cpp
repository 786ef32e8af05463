// SPDX-License-Identifier: Apache-2.0
// The gripper's action commands: their request frames, the three ways their replies are judged,
// and the acknowledgement parsers.
#include "fake_device.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using zutest::FakeDevice;
using zutest::frame;

namespace {

// One export bound to its arguments, taking (bus, device, timeout).
using Call = ResultCode (*)(ServoBus*, uint8_t, uint16_t);
// A captureless lambda can name this variable because it has static storage duration. A local
// would need a capture, and a capturing lambda does not convert to the plain function pointer that
// Call is.
uint16_t persistOut = 0;  // where the bound persist export writes; its output tests use their own

// The bound 7 comes back as the second byte of the expected request {0xC0, 0x07}. The arguments
// fixed in these bindings and the frames listed for ActionRequest have to change together.
const Call SetMotionEnable = [](ServoBus* b, uint8_t id, uint16_t t) { return ZuGripper_SetMotionEnable(b, id, 7, t); };
const Call HomeControl = [](ServoBus* b, uint8_t id, uint16_t t) { return ZuGripper_HomeControl(b, id, 3, t); };
// 0x55 must not show up on the wire: the expected frame ends in 0x00. Binding 0 here would let a
// forwarded argument pass unnoticed.
const Call Home_Control = [](ServoBus* b, uint8_t id, uint16_t t) { return ZuGripper_Home_Control(b, id, 0x55, t); };
const Call EmergencyBrakeRelease = [](ServoBus* b, uint8_t id, uint16_t t) {
    return ZuGripper_EmergencyBrakeRelease(b, id, 9, t);
};
// Bound to the same 9 as EmergencyBrakeRelease, so both must produce {0xCC, 0x09}. The two exports
// can then be told apart only by how they judge a reply.
const Call Stop = [](ServoBus* b, uint8_t id, uint16_t t) { return ZuGripper_Stop(b, id, 9, t); };
const Call ClearFault = [](ServoBus* b, uint8_t id, uint16_t t) { return ZuGripper_ClearFault(b, id, t); };
// The expected request is the single byte 0xBF, so a forwarded 0x77 would show as a longer frame.
const Call ExecuteInternalAction = [](ServoBus* b, uint8_t id, uint16_t t) {
    return ZuGripper_ExecuteInternalAction(b, id, 0x77, t);
};
// Sends the same 0xBF request as ExecuteInternalAction but reads the reply differently: {0xBF,
// 0x00, 0x12} is a refusal there and an accepted word here.
const Call Persist = [](ServoBus* b, uint8_t id, uint16_t t) {
    return ZuGripper_PersistAndApplyGripperSettings(b, id, &persistOut, t);
};

struct RequestCase {
    // Also becomes the generated test's name, so it must be unique within the suite and hold only
    // letters, digits and underscores.
    const char* name;
    Call call;
    ServoFrame request;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in
// failure messages. Without it the struct would be dumped as raw bytes.
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class ActionRequest : public ::testing::TestWithParam<RequestCase> {};

// A timeout of 0 makes the call send-only: it returns OK once the frame is out, with no reply
// scripted. The id 0x2A has to agree in the device options, the call and the expected frames.
TEST_P(ActionRequest, SendsExactlyItsFrame) {
    const RequestCase& c = GetParam();
    FakeDevice dev(FakeDevice::Options{.id = 0x2A});
    EXPECT_EQ(c.call(&dev.bus, 0x2A, 0), ZU_RESULT_OK);
    // This has to be an ASSERT, because the next check indexes sent[0] and an empty vector would
    // make that undefined behaviour.
    ASSERT_EQ(dev.sent.size(), 1u);
    EXPECT_EQ(dev.sent[0], c.request);
    EXPECT_TRUE(dev.hooksIdle()) << "a send-only call takes no slot";
}

INSTANTIATE_TEST_SUITE_P(
    Exports, ActionRequest,
    ::testing::Values(RequestCase{"SetMotionEnable", SetMotionEnable, frame(0x2A, {0xC0, 0x07})},
                      RequestCase{"HomeControl", HomeControl, frame(0x2A, {0xC9, 0x03})},
                      RequestCase{"Home_Control_ignores_its_argument", Home_Control, frame(0x2A, {0xC9, 0x00})},
                      RequestCase{"EmergencyBrakeRelease", EmergencyBrakeRelease, frame(0x2A, {0xCC, 0x09})},
                      RequestCase{"Stop_sends_the_brake_release_frame", Stop, frame(0x2A, {0xCC, 0x09})},
                      RequestCase{"ClearFault", ClearFault, frame(0x2A, {0xA7})},
                      RequestCase{"ExecuteInternalAction_ignores_its_argument", ExecuteInternalAction, frame(0x2A, {0xBF})},
                      RequestCase{"PersistAndApplyGripperSettings", Persist, frame(0x2A, {0xBF})}),
    [](const auto& info) { return std::string(info.param.name); });

// The reply kinds told apart by the replies that separate them. A frame's bytes past its len are
// still in the received record, and a flag-only reply reads data[1] there.
struct ReplyCase {
    const char* name;
    Call call;
    // The calls in ActionReply address device 5, and the replies carry the id 0x105, which is
    // 0x100 + 5.
    ServoFrame reply;
    ResultCode rc;
};

const ServoFrame CcOk = frame(0x105, {0xCC, 0x01});
const ServoFrame CcRefused = frame(0x105, {0xCC, 0x00});
// The third argument sets len to 1 while both bytes stay in the record. This frame and CcShortSet
// differ in data[1] alone, so a call that gives them different verdicts must have read past len.
const ServoFrame CcShortZero = frame(0x105, {0xCC, 0x00}, 1);
// The flag is 0x07 rather than 0x01, so Stop's OK on this frame also shows that a nonzero byte
// other than 1 counts as set.
const ServoFrame CcShortSet = frame(0x105, {0xCC, 0x07}, 1);

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class ActionReply : public ::testing::TestWithParam<ReplyCase> {};

// The reply is scripted before the call, which waits for it because its timeout is 100 rather than
// 0. The idle check runs for every verdict, so a refused or malformed reply must free the hook
// slot just as an accepted one does.
TEST_P(ActionReply, IsJudgedByItsKind) {
    const ReplyCase& c = GetParam();
    FakeDevice dev;
    dev.replyFrames({c.reply});
    EXPECT_EQ(c.call(&dev.bus, 5, 100), c.rc);
    EXPECT_TRUE(dev.hooksIdle());
}

// A strict call wants at least two bytes and then a nonzero flag, a flag-only call looks at
// data[1] whatever the length, and the persist call takes both a refusal and a one-byte reply.
// With CcShortSet the strict EmergencyBrakeRelease gives MALFORMED while the flag-only Stop gives
// OK. The rows named strict or flag_only pin which kind an export belongs to, so moving an export
// to another kind breaks its len_1 row.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ActionReply,
    ::testing::Values(
        ReplyCase{"strict_accepts_a_set_flag", EmergencyBrakeRelease, CcOk, ZU_RESULT_OK},
        ReplyCase{"strict_refuses_a_zero_flag", EmergencyBrakeRelease, CcRefused, ZU_RESULT_REFUSED},
        ReplyCase{"strict_rejects_len_1", EmergencyBrakeRelease, CcShortSet, ZU_RESULT_MALFORMED},
        ReplyCase{"flag_only_accepts_a_set_flag", Stop, CcOk, ZU_RESULT_OK},
        ReplyCase{"flag_only_refuses_a_zero_flag", Stop, CcRefused, ZU_RESULT_REFUSED},
        ReplyCase{"flag_only_len_1_reads_a_zero_byte", Stop, CcShortZero, ZU_RESULT_REFUSED},
        ReplyCase{"flag_only_len_1_reads_a_set_byte", Stop, CcShortSet, ZU_RESULT_OK},
        ReplyCase{"enable_strict_refuses", SetMotionEnable, frame(0x105, {0xC0, 0x00}), ZU_RESULT_REFUSED},
        ReplyCase{"enable_strict_rejects_len_1", SetMotionEnable, frame(0x105, {0xC0, 0x01}, 1), ZU_RESULT_MALFORMED},
        ReplyCase{"enable_strict_accepts", SetMotionEnable, frame(0x105, {0xC0, 0x01}), ZU_RESULT_OK},
        ReplyCase{"home_strict_refuses", HomeControl, frame(0x105, {0xC9, 0x00}), ZU_RESULT_REFUSED},
        ReplyCase{"home_strict_rejects_len_1", HomeControl, frame(0x105, {0xC9, 0x01}, 1), ZU_RESULT_MALFORMED},
        ReplyCase{"fixed_home_strict_rejects_len_1", Home_Control, frame(0x105, {0xC9, 0x01}, 1), ZU_RESULT_MALFORMED},
        ReplyCase{"fixed_home_strict_accepts", Home_Control, frame(0x105, {0xC9, 0x02}), ZU_RESULT_OK},
        ReplyCase{"clear_fault_flag_only_len_1_set", ClearFault, frame(0x105, {0xA7, 0x01}, 1), ZU_RESULT_OK},
        ReplyCase{"clear_fault_flag_only_refuses", ClearFault, frame(0x105, {0xA7, 0x00}), ZU_RESULT_REFUSED},
        ReplyCase{"internal_action_strict_refuses", ExecuteInternalAction, frame(0x105, {0xBF, 0x00, 0x12}), ZU_RESULT_REFUSED},
        ReplyCase{"internal_action_strict_rejects_len_1", ExecuteInternalAction, frame(0x105, {0xBF, 0x01}, 1),
                  ZU_RESULT_MALFORMED},
        ReplyCase{"persist_takes_a_refusal", Persist, frame(0x105, {0xBF, 0x00, 0x12}), ZU_RESULT_OK},
        ReplyCase{"persist_takes_len_1", Persist, frame(0x105, {0xBF}, 1), ZU_RESULT_OK}),
    [](const auto& info) { return std::string(info.param.name); });

// The out value is data[1] as the low byte and data[2] as the high byte: 0x34 and 0x12 give 0x34 |
// 0x12 << 8 = 0x1234. A caller therefore sees a zero flag only as a zero low byte, as in 0x1200,
// because the result code is OK in every row.
TEST(PersistAndApplyGripperSettings, HandsBackTheWordAtTheFlagPosition) {
    struct Row {
        const char* name;
        ServoFrame reply;
        uint16_t out;
    };
    // The last row cuts len to 1 yet expects the same 0x1234 as the row before it, so this export
    // must not gain a length check without a change in its contract.
    const Row rows[] = {
        {"refusal_flag_low_byte_data2_high", frame(0x105, {0xBF, 0x00, 0x12}), 0x1200},
        {"set_flag", frame(0x105, {0xBF, 0x01, 0x00}), 0x0001},
        {"both_bytes", frame(0x105, {0xBF, 0x34, 0x12}), 0x1234},
        {"bytes_past_len_are_what_the_record_holds", frame(0x105, {0xBF, 0x34, 0x12}, 1), 0x1234},
    };
    for (const Row& row : rows) {
        // A fresh device for each row keeps a hook or scripted reply left by one row from
        // affecting the next.
        FakeDevice dev;
        dev.replyFrames({row.reply});
        // No row expects 0xEEEE, so an output that was not written cannot pass for a decoded one.
        uint16_t out = 0xEEEE;
        EXPECT_EQ(ZuGripper_PersistAndApplyGripperSettings(&dev.bus, 5, &out, 100), ZU_RESULT_OK) << row.name;
        EXPECT_EQ(out, row.out) << row.name;
    }
}

// Complements the test above: when the call ends without a decoded reply, the caller's variable
// keeps its old value, even where the result is OK because the call was send-only.
TEST(PersistAndApplyGripperSettings, OutUntouchedWithoutAReply) {
    struct Row {
        const char* name;
        // A plain function pointer is enough, since the scripts capture nothing and receive the
        // device as their argument.
        void (*script)(FakeDevice&);
        uint16_t timeout;
        ResultCode rc;
    };
    // The send-only row scripts a valid reply on purpose, to show that a timeout of 0 leaves it
    // undecoded. In the last row 255 frames with the unrelated id 0x7FF end the wait with REFUSED
    // instead of TIMEOUT. REFUSED from this export therefore does not mean that the device
    // answered with a zero flag.
    const Row rows[] = {
        {"send_only", [](FakeDevice& d) { d.reply({0xBF, 0x34, 0x12}); }, 0, ZU_RESULT_OK},
        {"no_reply", [](FakeDevice& d) { d.silence(); }, 100, ZU_RESULT_TIMEOUT},
        {"send_refused", [](FakeDevice& d) { d.refuse(); }, 100, ZU_RESULT_SEND_FAILED},
        {"hook_aged_out", [](FakeDevice& d) { d.replyFrames(std::vector<ServoFrame>(255, frame(0x7FF, {0x01}))); }, 100,
         ZU_RESULT_REFUSED},
    };
    for (const Row& row : rows) {
        FakeDevice dev;
        row.script(dev);
        uint16_t out = 0xEEEE;
        EXPECT_EQ(ZuGripper_PersistAndApplyGripperSettings(&dev.bus, 5, &out, row.timeout), row.rc) << row.name;
        EXPECT_EQ(out, 0xEEEE) << row.name;
        // Checked on the failing paths too, since a slot kept after a timeout or a failed send
        // would be lost to later calls.
        EXPECT_TRUE(dev.hooksIdle()) << row.name;
    }
}

// Both timeouts are tried because the send-only path and the waiting path must each check their
// pointers before anything goes out.
TEST(GripperActions, NullArgumentsSendNothing) {
    FakeDevice dev;
    for (Call call : {SetMotionEnable, HomeControl, Home_Control, EmergencyBrakeRelease, Stop, ClearFault,
                      ExecuteInternalAction, Persist}) {
        EXPECT_EQ(call(nullptr, 5, 100), ZU_RESULT_NULL_ARGUMENT);
        EXPECT_EQ(call(nullptr, 5, 0), ZU_RESULT_NULL_ARGUMENT);
    }
    // The out pointer is required even with a timeout of 0, where nothing would be written through
    // it. These two calls are the ones given a real bus, so the empty sent list below is about
    // them.
    EXPECT_EQ(ZuGripper_PersistAndApplyGripperSettings(&dev.bus, 5, nullptr, 100), ZU_RESULT_NULL_ARGUMENT);
    EXPECT_EQ(ZuGripper_PersistAndApplyGripperSettings(&dev.bus, 5, nullptr, 0), ZU_RESULT_NULL_ARGUMENT);
    EXPECT_TRUE(dev.sent.empty());
    EXPECT_TRUE(dev.hooksIdle());
}

// ---- Parsers ----------------------------------------------------------------------------------

using Parser = ResultCode (*)(const ServoFrame*, uint16_t*);

struct ParserCase {
    const char* name;
    Parser parser;
    // Used twice: to build replies the parser should recognise, and to choose a different code it
    // must reject.
    uint8_t code;
};

void PrintTo(const ParserCase& c, std::ostream* os) { *os << c.name; }

class ActionParser : public ::testing::TestWithParam<ParserCase> {};

// idOut receives the low 16 bits of the frame id, so 0x10105 becomes 0x0105. It is written before
// the code and length are checked, so a caller learns the sender even of a frame that is then
// refused or malformed.
TEST_P(ActionParser, ChecksCodeLengthAndFlagAfterWritingIdOut) {
    const ParserCase& c = GetParam();
    struct Row {
        const char* name;
        ServoFrame f;
        ResultCode rc;
    };
    // Has to differ from the code under test. 0xCC serves for the other parsers, and the 0xCC
    // parser itself gets 0xCD.
    const uint8_t other = c.code == 0xCC ? 0xCD : 0xCC;
    const Row rows[] = {
        {"accepted", frame(0x10105, {c.code, 0x01}), ZU_RESULT_OK},
        {"refused", frame(0x10105, {c.code, 0x00}), ZU_RESULT_REFUSED},
        {"len_1", frame(0x10105, {c.code, 0x01}, 1), ZU_RESULT_MALFORMED},
        {"other_code", frame(0x10105, {other, 0x01}), ZU_RESULT_MALFORMED},
    };
    for (const Row& row : rows) {
        // Reset for each row, so that the id written for an earlier row cannot satisfy the check.
        uint16_t idOut = 0;
        EXPECT_EQ(c.parser(&row.f, &idOut), row.rc) << row.name;
        EXPECT_EQ(idOut, 0x0105) << row.name;
    }
    // Null checks come before the id is written: with a null frame the sentinel 0xEEEE survives.
    uint16_t idOut = 0xEEEE;
    EXPECT_EQ(c.parser(&rows[0].f, nullptr), ZU_RESULT_NULL_ARGUMENT);
    EXPECT_EQ(c.parser(nullptr, &idOut), ZU_RESULT_NULL_ARGUMENT);
    EXPECT_EQ(idOut, 0xEEEE);
}

// Home_Control and Stop have no row of their own. Their replies carry 0xC9 and 0xCC, so the
// HomeControl and EmergencyBrakeRelease parsers handle them.
INSTANTIATE_TEST_SUITE_P(
    Parsers, ActionParser,
    ::testing::Values(ParserCase{"SetMotionEnable", AsynParse_ZuGripper_SetMotionEnable, 0xC0},
                      ParserCase{"HomeControl", AsynParse_ZuGripper_HomeControl, 0xC9},
                      ParserCase{"EmergencyBrakeRelease", AsynParse_ZuGripper_EmergencyBrakeRelease, 0xCC},
                      ParserCase{"ClearFault", AsynParse_ZuGripper_ClearFault, 0xA7},
                      ParserCase{"ExecuteInternalAction", AsynParse_ZuGripper_ExecuteInternalAction, 0xBF}),
    [](const auto& info) { return std::string(info.param.name); });

// A parser and its strict synchronous twin reach the same verdict on every reply that can arrive.
TEST(ActionParser, AgreesWithItsStrictTwinOnTheSameReplies) {
    // Stop and ClearFault are left out because they are flag-only, and Persist because it accepts
    // refusals. Adding them would break the agreement on at least one of the replies below.
    const struct {
        const char* name;
        Call call;
        Parser parser;
        uint8_t code;
    } pairs[] = {
        {"SetMotionEnable", SetMotionEnable, AsynParse_ZuGripper_SetMotionEnable, 0xC0},
        {"HomeControl", HomeControl, AsynParse_ZuGripper_HomeControl, 0xC9},
        {"Home_Control", Home_Control, AsynParse_ZuGripper_HomeControl, 0xC9},
        {"EmergencyBrakeRelease", EmergencyBrakeRelease, AsynParse_ZuGripper_EmergencyBrakeRelease, 0xCC},
        {"ExecuteInternalAction", ExecuteInternalAction, AsynParse_ZuGripper_ExecuteInternalAction, 0xBF},
    };
    for (const auto& pair : pairs) {
        // The replies are a set flag, a zero flag, a set flag cut to len 1 and a three-byte
        // refusal, which by the strict rule give OK, REFUSED, MALFORMED and REFUSED.
        for (const ServoFrame& reply : {frame(0x105, {pair.code, 0x01}), frame(0x105, {pair.code, 0x00}),
                                        frame(0x105, {pair.code, 0x01}, 1), frame(0x105, {pair.code, 0x00, 0x12}, 3)}) {
            FakeDevice dev;
            dev.replyFrames({reply});
            uint16_t idOut = 0;
            // The two results are compared with each other and not with a constant, so a change
            // made to both sides would pass here. The case tables above pin the actual verdicts.
            EXPECT_EQ(pair.parser(&reply, &idOut), pair.call(&dev.bus, 5, 100)) << pair.name << ' ' << reply;
        }
    }
}

// The stop twin and the clear-fault export look at the flag alone; the parsers of their codes are
// strict, so they part on a short reply whose record holds a set byte at data[1].
TEST(ActionParser, FlagOnlyTwinsPartFromTheParserOnAShortReply) {
    // Both replies have len 1 and a nonzero data[1]. With a len of 2 the same bytes would be
    // accepted by call and parser alike, and the difference would vanish.
    const struct {
        const char* name;
        Call call;
        Parser parser;
        ServoFrame reply;
    } rows[] = {
        {"Stop", Stop, AsynParse_ZuGripper_EmergencyBrakeRelease, CcShortSet},
        {"ClearFault", ClearFault, AsynParse_ZuGripper_ClearFault, frame(0x105, {0xA7, 0x01}, 1)},
    };
    for (const auto& row : rows) {
        FakeDevice dev;
        dev.replyFrames({row.reply});
        uint16_t idOut = 0;
        EXPECT_EQ(row.call(&dev.bus, 5, 100), ZU_RESULT_OK) << row.name;
        EXPECT_EQ(row.parser(&row.reply, &idOut), ZU_RESULT_MALFORMED) << row.name;
    }
}

}  // namespace
