// SPDX-License-Identifier: Apache-2.0
// Device parameters: identifier (reply from any identifier, judged by its length), rates, update
// rate with its reply copy, and recovery (the device's word comes back with a refusal).
#include "export_table.hpp"
#include "fake_device.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

using zutest::FakeDevice;
using zutest::frame;

namespace {

constexpr uint32_t kWord = 0x11223344;

struct Outputs {
    uint32_t word = kWord;
    uint8_t replyCopy[64];
    Outputs() { std::memset(replyCopy, 0xA5, sizeof replyCopy); }
    bool untouched() const {
        const Outputs fresh;
        return word == fresh.word && std::memcmp(replyCopy, fresh.replyCopy, sizeof replyCopy) == 0;
    }
};

using Export = zutest::ExportRow<Outputs>;

const std::vector<Export> kExports = {
    {"Recover", [](ServoBus* b, Outputs& o, uint16_t t) { return ZuParam_Recover(b, 5, &o.word, t); },
     frame(5, {0xEA, 0x44, 0x33, 0x22, 0x11}), frame(0x105, {0xEA, 0, 1, 2, 3, 4})},
    {"SetCanFDBaudRate, rates in argument order",
     [](ServoBus* b, Outputs&, uint16_t t) { return ZuParam_SetCanFDBaudRate(b, 5, 0x000F4240, 0x004C4B40, t); },
     frame(5, {0xEC, 0x40, 0x42, 0x0F, 0x00, 0x40, 0x4B, 0x4C, 0x00}), frame(0x105, {0xEC, 1})},
    {"SetID", [](ServoBus* b, Outputs& o, uint16_t t) { return ZuParam_SetID(b, 5, 9, &o.word, t); },
     frame(5, {0xE9, 9, 0x44, 0x33, 0x22, 0x11}), frame(0x109, {0xE9, 1, 1, 2, 3, 4})},
    {"SetRS485BaudRate", [](ServoBus* b, Outputs&, uint16_t t) { return ZuParam_SetRS485BaudRate(b, 5, 115200, t); },
     frame(5, {0xED, 0x00, 0xC2, 0x01, 0x00}), frame(0x105, {0xED, 1})},
    {"SetUpateRate", [](ServoBus* b, Outputs& o, uint16_t t) { return ZuParam_SetUpateRate(b, 5, 0x03E8, o.replyCopy, t); },
     frame(5, {0xEE, 0xE8, 0x03}), frame(0x105, {0xEE, 1, 7})},
};

TEST(Parameters, TimeoutZeroSendsOneRequestAndWritesNothing) { zutest::expectTimeoutZeroSendsOnly(kExports); }

TEST(Parameters, NoReplyTimesOutAndWritesNothing) { zutest::expectSilenceTimesOut(kExports); }

TEST(Parameters, NullRequiredPointerSendsNothing) {
    const std::vector<zutest::InvalidCall<Outputs>> cases = {
        {"Recover, bus", [](ServoBus*, Outputs& o) { return ZuParam_Recover(nullptr, 5, &o.word, 10); }},
        {"Recover, word", [](ServoBus* b, Outputs&) { return ZuParam_Recover(b, 5, nullptr, 10); }},
        {"SetID, bus", [](ServoBus*, Outputs& o) { return ZuParam_SetID(nullptr, 5, 9, &o.word, 10); }},
        {"SetID, word", [](ServoBus* b, Outputs&) { return ZuParam_SetID(b, 5, 9, nullptr, 10); }},
        {"SetCanFDBaudRate, bus", [](ServoBus*, Outputs&) { return ZuParam_SetCanFDBaudRate(nullptr, 5, 1, 2, 10); }},
        {"SetRS485BaudRate, bus", [](ServoBus*, Outputs&) { return ZuParam_SetRS485BaudRate(nullptr, 5, 1, 10); }},
        {"SetUpateRate, bus", [](ServoBus*, Outputs& o) { return ZuParam_SetUpateRate(nullptr, 5, 1, o.replyCopy, 10); }},
    };
    zutest::expectInvalidArgumentsSendNothing(cases);
}

TEST(SetId, ReplyFromAnyIdentifierIsJudgedByItsLength) {
    struct Case {
        const char* name;
        ServoFrame reply;
        ResultCode result;
        uint32_t word;
    };
    const Case cases[] = {
        {"two bytes from the new identifier", frame(0x109, {0xE9, 1}), ZU_RESULT_OK, kWord},
        {"two bytes from the old identifier", frame(0x105, {0xE9, 1}), ZU_RESULT_OK, kWord},
        {"two bytes from an unrelated identifier", frame(0x123, {0xE9, 0}), ZU_RESULT_OK, kWord},
        {"six bytes are a refusal whatever the flag", frame(0x109, {0xE9, 1, 4, 3, 2, 1}), ZU_RESULT_REFUSED, 0x01020304},
        {"six bytes with a zero flag", frame(0x109, {0xE9, 0, 4, 3, 2, 1}), ZU_RESULT_REFUSED, 0x01020304},
        {"seven bytes", frame(0x109, {0xE9, 0, 4, 3, 2, 1, 0}), ZU_RESULT_OK, kWord},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevice dev;
        dev.serve({c.reply});  // a reply the call does not take ends in a timeout
        Outputs out;
        EXPECT_EQ(ZuParam_SetID(&dev.bus, 5, 9, &out.word, 100), c.result);
        dev.join();
        EXPECT_EQ(out.word, c.word);
        EXPECT_TRUE(dev.hooksIdle());
    }
}

TEST(SetId, ReplyWithAnotherCodeIsNotTaken) {
    FakeDevice dev;
    dev.replyFrames({frame(0x109, {0xEA, 1})}, true);
    Outputs out;
    EXPECT_EQ(ZuParam_SetID(&dev.bus, 5, 9, &out.word, 100), ZU_RESULT_TIMEOUT);
    EXPECT_TRUE(out.untouched());
}

TEST(Recover, DeviceWordComesBackOnlyWithARefusal) {
    FakeDevice dev;
    dev.reply({0xEA, 0, 4, 3, 2, 1});
    Outputs out;
    EXPECT_EQ(ZuParam_Recover(&dev.bus, 5, &out.word, 100), ZU_RESULT_REFUSED);
    EXPECT_EQ(out.word, 0x01020304u);

    dev.reply({0xEA, 1, 9, 9, 9, 9});
    Outputs kept;
    EXPECT_EQ(ZuParam_Recover(&dev.bus, 5, &kept.word, 100), ZU_RESULT_OK);
    EXPECT_EQ(kept.word, kWord);
}

TEST(Rates, ZeroFlagIsARefusal) {
    struct Case {
        const char* name;
        ResultCode (*call)(ServoBus*);
        uint8_t code;
    };
    const Case cases[] = {
        {"CAN FD", [](ServoBus* b) { return ZuParam_SetCanFDBaudRate(b, 5, 1, 2, 100); }, 0xEC},
        {"RS-485", [](ServoBus* b) { return ZuParam_SetRS485BaudRate(b, 5, 1, 100); }, 0xED},
        {"update rate", [](ServoBus* b) { return ZuParam_SetUpateRate(b, 5, 1, nullptr, 100); }, 0xEE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevice dev;
        dev.reply({c.code, 0});
        EXPECT_EQ(c.call(&dev.bus), ZU_RESULT_REFUSED);
        dev.reply({c.code, 2});
        EXPECT_EQ(c.call(&dev.bus), ZU_RESULT_OK);
    }
}

TEST(UpdateRate, ReplyCopyIsFilledOnRefusalAndSuccess) {
    FakeDevice dev;
    dev.reply({0xEE, 0, 7});
    Outputs out;
    EXPECT_EQ(ZuParam_SetUpateRate(&dev.bus, 5, 1, out.replyCopy, 100), ZU_RESULT_REFUSED);
    EXPECT_EQ(out.replyCopy[0], 0xEE);
    EXPECT_EQ(out.replyCopy[1], 0);
    EXPECT_EQ(out.replyCopy[2], 7);
    const Outputs fresh;
    EXPECT_EQ(std::memcmp(out.replyCopy + 3, fresh.replyCopy + 3, 61), 0);

    ServoFrame full = frame(0x105, {0xEE, 1});
    for (uint8_t i = 2; i < 64; ++i) full.data[i] = i;
    full.len = 64;
    dev.replyFrames({full});
    Outputs whole;
    EXPECT_EQ(ZuParam_SetUpateRate(&dev.bus, 5, 1, whole.replyCopy, 100), ZU_RESULT_OK);
    EXPECT_EQ(std::memcmp(whole.replyCopy, full.data, 64), 0);
}

}  // namespace
