// SPDX-License-Identifier: Apache-2.0
// Firmware upgrade: the start with its restarts and status frames, data chunks, and the finish
// that delivers the device's answer together with a refusal.
#include "export_table.hpp"
#include "fake_device.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using zutest::FakeDevice;
using zutest::frame;

namespace {

constexpr uint16_t kWord = 0x1234;
constexpr uint8_t kLimit = 32;

// Every output of this family, with recognisable contents before each call.
struct Outputs {
    uint16_t transferWord = kWord;
    uint8_t chunkLimit = kLimit;
    uint8_t state = 0xA5;
    uint32_t returnedPosition = 0xA5A5A5A5;
    uint32_t value = 0x11223344;
    uint32_t finishStatus = 0xA5A5A5A5;
    bool operator==(const Outputs&) const = default;
    bool untouched() const { return *this == Outputs{}; }
};

const uint8_t kChunk[60] = {0xB0, 0xB1, 0xB2, 0xB3};

ResultCode start(ServoBus* bus, Outputs& o, uint16_t timeout, uint32_t size = 0x000400) {
    return ZuFunc_StartUpgrade(bus, 5, size, &o.transferWord, &o.chunkLimit, &o.state, timeout);
}

// A 0xF1 start reply or status frame from device 5.
ServoFrame status(uint8_t state, uint16_t word = 0x5678, uint8_t limit = 255) {
    return frame(0x105, {0xF1, state, static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8), limit});
}

ServoFrame chunkRequest(uint8_t count) {
    ServoFrame f = frame(5, {0xF2, 0x03, 0x02, 0x01});
    for (uint8_t i = 0; i < count; ++i) f.data[4 + i] = kChunk[i];
    f.len = static_cast<uint8_t>(4 + count);
    return f;
}

using Export = zutest::ExportRow<Outputs>;

const std::vector<Export> kExports = {
    {"StartUpgrade, top byte of the size not sent",
     [](ServoBus* b, Outputs& o, uint16_t t) { return start(b, o, t, 0xAA123456); },
     frame(5, {0xF1, 0x56, 0x34, 0x12, 0x34, 0x12, kLimit}), status(5, 0x5678, 16)},
    {"WriteUpgradeData, four bytes",
     [](ServoBus* b, Outputs& o, uint16_t t) {
         return ZuFunc_WriteUpgradeData(b, 5, 0xFF010203, kChunk, 4, &o.returnedPosition, t);
     },
     chunkRequest(4), frame(0x105, {0xF2, 1, 2, 3})},
    {"WriteUpgradeData, position only",
     [](ServoBus* b, Outputs& o, uint16_t t) {
         return ZuFunc_WriteUpgradeData(b, 5, 0x010203, nullptr, 0, &o.returnedPosition, t);
     },
     chunkRequest(0), frame(0x105, {0xF2, 1, 2, 3})},
    {"WriteUpgradeData, a full frame of sixty",
     [](ServoBus* b, Outputs& o, uint16_t t) {
         return ZuFunc_WriteUpgradeData(b, 5, 0x010203, kChunk, 60, &o.returnedPosition, t);
     },
     chunkRequest(60), frame(0x105, {0xF2, 1, 2, 3})},
    {"FinishUpgrade",
     [](ServoBus* b, Outputs& o, uint16_t t) { return ZuFunc_FinishUpgrade(b, 5, &o.value, &o.finishStatus, t); },
     frame(5, {0xF3, 0x44, 0x33, 0x22, 0x11}), frame(0x105, {0xF3, 0, 9, 9, 9, 9})},
};

TEST(Upgrade, TimeoutZeroSendsOneRequestAndWritesNothing) { zutest::expectTimeoutZeroSendsOnly(kExports); }

TEST(Upgrade, NoReplyTimesOutAndWritesNothing) { zutest::expectSilenceTimesOut(kExports); }

TEST(Upgrade, InvalidArgumentsSendNothing) {
    const std::vector<zutest::InvalidCall<Outputs>> cases = {
        {"start, bus", [](ServoBus*, Outputs& o) { return start(nullptr, o, 10); }},
        {"start, transfer word",
         [](ServoBus* b, Outputs& o) { return ZuFunc_StartUpgrade(b, 5, 1, nullptr, &o.chunkLimit, &o.state, 10); }},
        {"start, chunk limit",
         [](ServoBus* b, Outputs& o) { return ZuFunc_StartUpgrade(b, 5, 1, &o.transferWord, nullptr, &o.state, 10); }},
        {"start, state",
         [](ServoBus* b, Outputs& o) { return ZuFunc_StartUpgrade(b, 5, 1, &o.transferWord, &o.chunkLimit, nullptr, 10); }},
        {"data, bus",
         [](ServoBus*, Outputs& o) { return ZuFunc_WriteUpgradeData(nullptr, 5, 0, kChunk, 4, &o.returnedPosition, 10); }},
        {"data, returned position", [](ServoBus* b, Outputs&) { return ZuFunc_WriteUpgradeData(b, 5, 0, kChunk, 4, nullptr, 10); }},
        {"data, chunk bytes",
         [](ServoBus* b, Outputs& o) { return ZuFunc_WriteUpgradeData(b, 5, 0, nullptr, 1, &o.returnedPosition, 10); }},
        {"data, count past the frame",
         [](ServoBus* b, Outputs& o) {
             static const uint8_t big[255] = {};
             return ZuFunc_WriteUpgradeData(b, 5, 0, big, 61, &o.returnedPosition, 10);
         }},
        {"finish, bus", [](ServoBus*, Outputs& o) { return ZuFunc_FinishUpgrade(nullptr, 5, &o.value, &o.finishStatus, 10); }},
        {"finish, value", [](ServoBus* b, Outputs& o) { return ZuFunc_FinishUpgrade(b, 5, nullptr, &o.finishStatus, 10); }},
        {"finish, status", [](ServoBus* b, Outputs& o) { return ZuFunc_FinishUpgrade(b, 5, &o.value, nullptr, 10); }},
    };
    zutest::expectInvalidArgumentsSendNothing(cases);
}

// ---- Start ----

TEST(UpgradeStart, ReadyAtOnceTakesTheFirstReply) {
    FakeDevice dev;
    dev.serve({status(5, 0x5678, 16)});  // a start that wrongly waits on ends in a timeout
    Outputs out;
    EXPECT_EQ(start(&dev.bus, out, 100), ZU_RESULT_OK);
    dev.join();
    EXPECT_EQ(dev.sent.size(), 1u);
    EXPECT_EQ(out.state, 5);
    EXPECT_EQ(out.transferWord, 0x5678);
    EXPECT_EQ(out.chunkLimit, 16);
}

TEST(UpgradeStart, StateZeroStartsAgainWithTheDevicesValues) {
    struct Case {
        const char* name;
        uint8_t deviceLimit;
        uint8_t agreed;
    };
    const Case cases[] = {{"device limit larger", 48, kLimit}, {"device limit smaller", 16, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevice dev;
        dev.serveRequests({{status(0, 0xBEEF, c.deviceLimit)}, {status(5, 0x5678, 255)}});
        Outputs out;
        EXPECT_EQ(start(&dev.bus, out, 100), ZU_RESULT_OK);
        dev.join();
        ASSERT_EQ(dev.sent.size(), 2u);
        EXPECT_EQ(dev.sent[0], frame(5, {0xF1, 0x00, 0x04, 0x00, 0x34, 0x12, kLimit}));
        EXPECT_EQ(dev.sent[1], frame(5, {0xF1, 0x00, 0x04, 0x00, 0xEF, 0xBE, c.agreed}));
        EXPECT_EQ(out.state, 5);  // from the first reply of the last start
        EXPECT_EQ(out.transferWord, 0x5678);
        EXPECT_EQ(out.chunkLimit, c.agreed);
    }
}

TEST(UpgradeStart, SilentRestartTimesOutKeepingTheFirstReplysValues) {
    FakeDevice dev;
    dev.serve({status(0, 0xBEEF, 16)});
    Outputs out;
    EXPECT_EQ(start(&dev.bus, out, 100), ZU_RESULT_TIMEOUT);
    dev.join();
    EXPECT_EQ(dev.sent.size(), 2u);
    EXPECT_EQ(out.state, 0);
    EXPECT_EQ(out.transferWord, 0xBEEF);
    EXPECT_EQ(out.chunkLimit, 16);
}

TEST(UpgradeStart, DeviceStuckInStateZeroIsRefusedAfterTheLastRestart) {
    FakeDevice dev;
    for (int i = 0; i < ZU_UPGRADE_MAX_RESTARTS + 3; ++i) dev.replyFrames({status(0, static_cast<uint16_t>(0x100 + i), 40)});
    Outputs out;
    EXPECT_EQ(start(&dev.bus, out, 100), ZU_RESULT_REFUSED);
    ASSERT_EQ(dev.sent.size(), size_t{ZU_UPGRADE_MAX_RESTARTS} + 1);
    // Each restart carries the word of the reply before it.
    for (size_t i = 1; i < dev.sent.size(); ++i) {
        EXPECT_EQ(zutest::frame(5, {0xF1, 0x00, 0x04, 0x00, static_cast<uint8_t>(i - 1), 0x01, kLimit}), dev.sent[i]) << i;
    }
    EXPECT_EQ(out.state, 0);
    EXPECT_EQ(out.transferWord, 0x100 + ZU_UPGRADE_MAX_RESTARTS);
    EXPECT_TRUE(dev.hooksIdle());
}

// A start reply asking to wait, then status frames the device sends on its own.
struct WaitCase {
    const char* name;
    std::vector<uint8_t> states;  // the first is the start reply's
    ResultCode result;
};

const std::vector<WaitCase> kWaits = {
    {"ready after two waits", {2, 3, 5}, ZU_RESULT_OK},
    {"state 0 in a status frame does not start again", {2, 0, 5}, ZU_RESULT_OK},
    {"ten states, then one more frame", {2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 9}, ZU_RESULT_OK},
    {"ten states, then silence", {2, 3, 3, 3, 3, 3, 3, 3, 3, 3}, ZU_RESULT_TIMEOUT},
    {"silence before ready", {2, 3}, ZU_RESULT_TIMEOUT},
};

TEST(UpgradeStart, WaitsForReadyWithoutFurtherRequests) {
    for (const WaitCase& c : kWaits) {
        SCOPED_TRACE(c.name);
        std::vector<ServoFrame> stream;
        for (size_t i = 0; i < c.states.size(); ++i) stream.push_back(status(c.states[i], static_cast<uint16_t>(0x700 + i), 16));
        FakeDevice dev;
        dev.serve(stream);
        Outputs out;
        EXPECT_EQ(start(&dev.bus, out, 100), c.result);
        dev.join();
        EXPECT_EQ(dev.sent.size(), 1u);
        // Status frames change no output.
        EXPECT_EQ(out.state, 2);
        EXPECT_EQ(out.transferWord, 0x700);
        EXPECT_EQ(out.chunkLimit, 16);
        EXPECT_TRUE(dev.hooksIdle());
    }
}

// ---- Data and finish ----

TEST(UpgradeData, ReturnsTheDevicesPositionUnchecked) {
    FakeDevice dev;
    dev.reply({0xF2, 0x03, 0x02, 0x01, 0xFF});
    Outputs out;
    EXPECT_EQ(ZuFunc_WriteUpgradeData(&dev.bus, 5, 0x10, kChunk, 2, &out.returnedPosition, 100), ZU_RESULT_OK);
    EXPECT_EQ(out.returnedPosition, 0x00010203u);
}

TEST(UpgradeFinish, DeliversStatusAndValueAlsoOnRefusal) {
    struct Case {
        const char* name;
        ServoFrame reply;
        ResultCode result;
        uint32_t finishStatus, value;
    };
    const Case cases[] = {
        {"status 0 is success", frame(0x105, {0xF3, 0x00, 0x04, 0x03, 0x02, 0x01}), ZU_RESULT_OK, 0, 0x01020304},
        {"error code 7", frame(0x105, {0xF3, 0x07, 0x04, 0x03, 0x02, 0x01}), ZU_RESULT_REFUSED, 7, 0x01020304},
        {"error code 255", frame(0x105, {0xF3, 0xFF, 0xAA, 0xBB, 0xCC, 0xDD}), ZU_RESULT_REFUSED, 255, 0xDDCCBBAA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevice dev;
        dev.replyFrames({c.reply});
        Outputs out;
        EXPECT_EQ(ZuFunc_FinishUpgrade(&dev.bus, 5, &out.value, &out.finishStatus, 100), c.result);
        EXPECT_EQ(out.finishStatus, c.finishStatus);
        EXPECT_EQ(out.value, c.value);
    }
}

TEST(UpgradeFinish, SixteenBitIdentifierAnswersFromItPlus0x100) {
    struct Case {
        uint16_t id;
        uint32_t replyId;
    };
    for (const Case c : {Case{0x1FF, 0x2FF}, Case{0xFF05, 0x0005}}) {
        SCOPED_TRACE(c.id);
        FakeDevice dev;
        dev.serve({frame(c.replyId, {0xF3, 0x00, 1, 0, 0, 0})});  // not taken: a timeout
        Outputs out;
        EXPECT_EQ(ZuFunc_FinishUpgrade(&dev.bus, c.id, &out.value, &out.finishStatus, 100), ZU_RESULT_OK);
        dev.join();
        ASSERT_EQ(dev.sent.size(), 1u);
        EXPECT_EQ(dev.sent[0].id, c.id);
        EXPECT_EQ(out.value, 1u);
    }
}

}  // namespace
