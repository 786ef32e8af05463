// SPDX-License-Identifier: Apache-2.0
// The device log: settings (zero is success), upload start and its outputs by reply length, reads
// with their position echo, upload stop and erasing.
#include "export_table.hpp"
#include "fake_device.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

using zutest::FakeDevice;
using zutest::frame;

namespace {

constexpr uint8_t kLimit = 32;

// Every output of this family, with recognisable contents before each call.
struct Outputs {
    uint8_t chunkLimit = kLimit;
    uint32_t total = 0xA5A5A5A5;
    uint8_t state = 0xA5;
    uint8_t buffer[4] = {0xA5, 0xA5, 0xA5, 0xA5};
    uint32_t value = 0xA5A5A5A5;
    bool untouched() const {
        const Outputs fresh;
        return chunkLimit == fresh.chunkLimit && total == fresh.total && state == fresh.state &&
               std::memcmp(buffer, fresh.buffer, 4) == 0 && value == fresh.value;
    }
};

using Export = zutest::ExportRow<Outputs>;

const std::vector<Export> kExports = {
    {"LogSetEnable", [](ServoBus* b, Outputs&, uint16_t t) { return ZuFunc_LogSetEnable(b, 5, 3, 4, t); },
     frame(5, {0xE4, 3, 4}), frame(0x105, {0xE4, 0})},
    {"StartLogUpload from 0",
     [](ServoBus* b, Outputs& o, uint16_t t) { return ZuFunc_StartLogUpload(b, 5, 0, &o.chunkLimit, &o.total, &o.state, t); },
     frame(5, {0xE0, kLimit}), frame(0x105, {0xE0, 1, 1, 2, 3, 4, 8})},
    {"StartLogUpload from a start value",
     [](ServoBus* b, Outputs& o, uint16_t t) {
         return ZuFunc_StartLogUpload(b, 5, 0x01020304, &o.chunkLimit, &o.total, &o.state, t);
     },
     frame(5, {0xE0, 4, 3, 2, 1, kLimit}), frame(0x105, {0xE0, 1, 1, 2, 3, 4, 8})},
    {"StartLogUpload start 5",
     [](ServoBus* b, Outputs& o, uint16_t t) { return ZuFunc_StartLogUpload(b, 5, 5, &o.chunkLimit, &o.total, &o.state, t); },
     frame(5, {0xE0, 5, 0, 0, 0, kLimit}), frame(0x105, {0xE0, 1, 1, 2, 3, 4, 8})},
    {"StartLogUpload without a chunk limit",
     [](ServoBus* b, Outputs& o, uint16_t t) { return ZuFunc_StartLogUpload(b, 5, 0, nullptr, &o.total, &o.state, t); },
     frame(5, {0xE0, 0}), frame(0x105, {0xE0, 1, 1, 2, 3, 4, 8})},
    {"ReadLogData, top byte of the position not sent",
     [](ServoBus* b, Outputs& o, uint16_t t) { return ZuFunc_ReadLogData(b, 5, 0xAB000120, o.buffer, 4, t); },
     frame(5, {0xE1, 0x20, 0x01, 0x00}), frame(0x105, {0xE1, 0x20, 0x01, 0x00, 1, 2, 3, 4})},
    {"StopLogUpload", [](ServoBus* b, Outputs& o, uint16_t t) { return ZuFunc_StopLogUpload(b, 5, &o.value, t); },
     frame(5, {0xE2}), frame(0x105, {0xE2, 1, 2, 3, 4})},
    {"ClearLogData", [](ServoBus* b, Outputs&, uint16_t t) { return ZuFunc_ClearLogData(b, 5, t); }, frame(5, {0xE3}),
     frame(0x105, {0xE3, 1})},
};

TEST(Log, TimeoutZeroSendsOneRequestAndWritesNothing) { zutest::expectTimeoutZeroSendsOnly(kExports); }

TEST(Log, NoReplyTimesOutAndWritesNothing) { zutest::expectSilenceTimesOut(kExports); }

TEST(Log, NullBusSendsNothing) {
    Outputs o;
    EXPECT_EQ(ZuFunc_LogSetEnable(nullptr, 5, 1, 2, 10), ZU_RESULT_NULL_ARGUMENT);
    EXPECT_EQ(ZuFunc_StartLogUpload(nullptr, 5, 0, &o.chunkLimit, &o.total, &o.state, 10), ZU_RESULT_NULL_ARGUMENT);
    EXPECT_EQ(ZuFunc_StopLogUpload(nullptr, 5, &o.value, 10), ZU_RESULT_NULL_ARGUMENT);
    EXPECT_EQ(ZuFunc_ClearLogData(nullptr, 5, 10), ZU_RESULT_NULL_ARGUMENT);
    EXPECT_TRUE(o.untouched());
}

TEST(Log, SettingsSucceedOnZeroAndClearingOnNonZero) {
    struct Case {
        const char* name;
        ResultCode (*call)(ServoBus*);
        ServoFrame reply;
        ResultCode result;
    };
    const Case cases[] = {
        {"settings, 0", [](ServoBus* b) { return ZuFunc_LogSetEnable(b, 5, 1, 2, 100); }, frame(0x105, {0xE4, 0}),
         ZU_RESULT_OK},
        {"settings, 1", [](ServoBus* b) { return ZuFunc_LogSetEnable(b, 5, 1, 2, 100); }, frame(0x105, {0xE4, 1}),
         ZU_RESULT_REFUSED},
        {"clear, 0", [](ServoBus* b) { return ZuFunc_ClearLogData(b, 5, 100); }, frame(0x105, {0xE3, 0}),
         ZU_RESULT_REFUSED},
        {"clear, 1", [](ServoBus* b) { return ZuFunc_ClearLogData(b, 5, 100); }, frame(0x105, {0xE3, 1}), ZU_RESULT_OK},
        {"clear, flag set in a one-byte reply", [](ServoBus* b) { return ZuFunc_ClearLogData(b, 5, 100); },
         frame(0x105, {0xE3, 1}, 1), ZU_RESULT_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevice dev;
        dev.replyFrames({c.reply});
        EXPECT_EQ(c.call(&dev.bus), c.result);
    }
}

// ---- Upload start: each output on its own length ----

TEST(LogUpload, StartWritesEachOutputTheReplyReaches) {
    struct Case {
        const char* name;
        ServoFrame reply;
        uint8_t state;
        uint32_t total;
        uint8_t chunkLimit;
    };
    const Outputs fresh;
    const Case cases[] = {
        {"code only", frame(0x105, {0xE0}), fresh.state, fresh.total, kLimit},
        {"state", frame(0x105, {0xE0, 3, 1, 2, 3}), 3, fresh.total, kLimit},
        {"state and total", frame(0x105, {0xE0, 3, 1, 2, 3, 4}), 3, 0x04030201, kLimit},
        {"device limit smaller", frame(0x105, {0xE0, 3, 1, 2, 3, 4, 16}), 3, 0x04030201, 16},
        {"device limit larger", frame(0x105, {0xE0, 3, 1, 2, 3, 4, 48}), 3, 0x04030201, kLimit},
        {"device limit 0", frame(0x105, {0xE0, 0, 0, 0, 0, 0, 0}), 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevice dev;
        dev.replyFrames({c.reply});
        Outputs out;
        EXPECT_EQ(ZuFunc_StartLogUpload(&dev.bus, 5, 0, &out.chunkLimit, &out.total, &out.state, 100), ZU_RESULT_OK);
        EXPECT_EQ(out.state, c.state);
        EXPECT_EQ(out.total, c.total);
        EXPECT_EQ(out.chunkLimit, c.chunkLimit);
    }
}

TEST(LogUpload, StartWithoutOutputsStillSucceeds) {
    FakeDevice dev;
    dev.reply({0xE0, 3, 1, 2, 3, 4, 16});
    EXPECT_EQ(ZuFunc_StartLogUpload(&dev.bus, 5, 0, nullptr, nullptr, nullptr, 100), ZU_RESULT_OK);
}

TEST(LogUpload, StopTakesTheValueFromFiveBytesAndFailsBelowTwo) {
    struct Case {
        const char* name;
        ServoFrame reply;
        ResultCode result;
        uint32_t value;
    };
    const Outputs fresh;
    const Case cases[] = {
        {"five bytes", frame(0x105, {0xE2, 1, 2, 3, 4}), ZU_RESULT_OK, 0x04030201},
        {"four bytes", frame(0x105, {0xE2, 1, 2, 3}), ZU_RESULT_OK, fresh.value},
        {"two bytes with a zero flag byte", frame(0x105, {0xE2, 0}), ZU_RESULT_OK, fresh.value},
        {"code only", frame(0x105, {0xE2, 1, 2, 3, 4}, 1), ZU_RESULT_REFUSED, fresh.value},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevice dev;
        dev.replyFrames({c.reply});
        Outputs out;
        EXPECT_EQ(ZuFunc_StopLogUpload(&dev.bus, 5, &out.value, 100), c.result);
        EXPECT_EQ(out.value, c.value);

        FakeDevice bare;
        bare.replyFrames({c.reply});
        EXPECT_EQ(ZuFunc_StopLogUpload(&bare.bus, 5, nullptr, 100), c.result);
    }
}

// ---- Reads ----

TEST(LogRead, ArgumentErrorsAreRefusalsAndSendNothing) {
    struct Case {
        const char* name;
        bool nullBus, nullBuffer;
        uint8_t count;
    };
    const Case cases[] = {
        {"count 0", false, false, 0},
        {"count 5", false, false, 5},
        {"null buffer", false, true, 4},
        {"null bus", true, false, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevice dev;
        Outputs out;
        EXPECT_EQ(ZuFunc_ReadLogData(c.nullBus ? nullptr : &dev.bus, 5, 0x120, c.nullBuffer ? nullptr : out.buffer,
                                     c.count, 100),
                  ZU_RESULT_REFUSED);
        EXPECT_TRUE(dev.sent.empty());
        EXPECT_TRUE(out.untouched());
    }
}

TEST(LogRead, ReplyMustEchoThePositionSent) {
    struct Case {
        const char* name;
        uint32_t position;
        ServoFrame reply;
        uint8_t count;
        ResultCode result;
    };
    const Case cases[] = {
        {"echo of 0x000120", 0x000120, frame(0x105, {0xE1, 0x20, 0x01, 0x00, 7, 8, 9, 10}), 3, ZU_RESULT_OK},
        {"top byte of the position not compared", 0xFF000120, frame(0x105, {0xE1, 0x20, 0x01, 0x00, 7, 8, 9, 10}), 4,
         ZU_RESULT_OK},
        {"low byte differs", 0x000120, frame(0x105, {0xE1, 0x24, 0x01, 0x00, 7, 8, 9, 10}), 3, ZU_RESULT_MALFORMED},
        {"middle byte differs", 0x000120, frame(0x105, {0xE1, 0x20, 0x02, 0x00, 7, 8, 9, 10}), 3, ZU_RESULT_MALFORMED},
        {"high byte differs", 0x000120, frame(0x105, {0xE1, 0x20, 0x01, 0x01, 7, 8, 9, 10}), 3, ZU_RESULT_MALFORMED},
        {"seven bytes", 0x000120, frame(0x105, {0xE1, 0x20, 0x01, 0x00, 7, 8, 9}), 3, ZU_RESULT_REFUSED},
        {"short reply with a wrong echo is refused first", 0x000120, frame(0x105, {0xE1, 0x24}), 3, ZU_RESULT_REFUSED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevice dev;
        dev.replyFrames({c.reply});
        Outputs out;
        EXPECT_EQ(ZuFunc_ReadLogData(&dev.bus, 5, c.position, out.buffer, c.count, 100), c.result);
        const Outputs fresh;
        for (uint8_t i = 0; i < 4; ++i) {
            const uint8_t expected = c.result == ZU_RESULT_OK && i < c.count ? static_cast<uint8_t>(7 + i) : fresh.buffer[i];
            EXPECT_EQ(out.buffer[i], expected) << int{i};
        }
    }
}

}  // namespace
