// SPDX-License-Identifier: Apache-2.0
// Device identity and reset: the segmented version reply and its parser, the six-exchange
// serial-number commands, the motor information and its parser, reset.
#include "fake_device.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using zutest::FakeDevice;
using zutest::frame;

namespace {

constexpr uint8_t kFill = 0xA5;

// Every output an export of this family can write, filled with kFill before each call.
struct Outputs {
    uint8_t version[64];
    uint8_t sn[36];
    MotionStatus status;
    Outputs() { std::memset(this, kFill, sizeof *this); }
    bool untouched() const {
        const Outputs fresh;
        return std::memcmp(this, &fresh, sizeof *this) == 0;
    }
};

const uint8_t kSerial[36] = {0,  1,  2,  3,  4,  5,  10, 11, 12, 13, 14, 15, 20, 21, 22, 23, 24, 25,
                             30, 31, 32, 33, 34, 35, 40, 41, 42, 43, 44, 45, 50, 51, 52, 53, 54, 55};

using Call = std::function<ResultCode(ServoBus*, uint8_t, Outputs&, uint16_t)>;

struct Export {
    const char* name;
    Call call;
    ServoFrame request;  // the first (or only) request, to device 5
    ServoFrame reply;    // a reply that would complete it and write its outputs
};

const std::vector<Export> kExports = {
    {"GetVersion", [](ServoBus* b, uint8_t id, Outputs& o, uint16_t t) { return ZuFunc_GetVersion(b, id, o.version, t); },
     frame(5, {0xF0}), frame(0x105, {0xF0, 0x80, 'v', '1'})},
    {"GetSNCode", [](ServoBus* b, uint8_t id, Outputs& o, uint16_t t) { return ZuFunc_GetSNCode(b, id, o.sn, t); },
     frame(5, {0xE6, 0}), frame(0x105, {0xE6, 0, 1, 2, 3, 4, 5, 6})},
    {"SetSNCode", [](ServoBus* b, uint8_t id, Outputs&, uint16_t t) { return ZuFunc_SetSNCode(b, id, kSerial, t); },
     frame(5, {0xE5, 0, 0, 1, 2, 3, 4, 5}), frame(0x105, {0xE5, 1})},
    {"ReadMotorinformation",
     [](ServoBus* b, uint8_t id, Outputs& o, uint16_t t) { return ZuFunc_ReadMotorinformation(b, id, &o.status, t); },
     frame(5, {0xA0}), frame(0x105, {0xA0, 0x12, 0x34, 0x56})},
    {"Reset", [](ServoBus* b, uint8_t id, Outputs&, uint16_t t) { return ZuFunc_Reset(b, id, t); }, frame(5, {0xEB}),
     frame(0x105, {0xEB, 1})},
};

TEST(Identity, TimeoutZeroSendsOneRequestAndWritesNothing) {
    for (const Export& e : kExports) {
        SCOPED_TRACE(e.name);
        FakeDevice dev;
        dev.replyFrames({e.reply});  // arrives, but nobody waits for it
        Outputs out;
        EXPECT_EQ(e.call(&dev.bus, 5, out, 0), ZU_RESULT_OK);
        ASSERT_EQ(dev.sent.size(), 1u);
        EXPECT_EQ(dev.sent[0], e.request);
        EXPECT_TRUE(out.untouched());
        EXPECT_TRUE(dev.hooksIdle());
    }
}

TEST(Identity, NoReplyTimesOutAndWritesNothing) {
    for (const Export& e : kExports) {
        SCOPED_TRACE(e.name);
        FakeDevice dev;
        dev.silence();
        Outputs out;
        EXPECT_EQ(e.call(&dev.bus, 5, out, 50), ZU_RESULT_TIMEOUT);
        EXPECT_EQ(dev.sent.size(), 1u);
        EXPECT_TRUE(out.untouched());
        EXPECT_TRUE(dev.hooksIdle());
    }
}

TEST(Identity, NullRequiredPointerSendsNothing) {
    struct Case {
        const char* name;
        std::function<ResultCode(ServoBus*)> call;
    };
    uint8_t buffer[64];
    MotionStatus status;
    const Case cases[] = {
        {"GetVersion bus", [&](ServoBus*) { return ZuFunc_GetVersion(nullptr, 5, buffer, 10); }},
        {"GetVersion buffer", [](ServoBus* b) { return ZuFunc_GetVersion(b, 5, nullptr, 10); }},
        {"GetSNCode bus", [&](ServoBus*) { return ZuFunc_GetSNCode(nullptr, 5, buffer, 10); }},
        {"GetSNCode buffer", [](ServoBus* b) { return ZuFunc_GetSNCode(b, 5, nullptr, 10); }},
        {"SetSNCode bus", [](ServoBus*) { return ZuFunc_SetSNCode(nullptr, 5, kSerial, 10); }},
        {"SetSNCode code", [](ServoBus* b) { return ZuFunc_SetSNCode(b, 5, nullptr, 10); }},
        {"ReadMotorinformation bus", [&](ServoBus*) { return ZuFunc_ReadMotorinformation(nullptr, 5, &status, 10); }},
        {"Reset bus", [](ServoBus*) { return ZuFunc_Reset(nullptr, 5, 10); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevice dev;
        EXPECT_EQ(c.call(&dev.bus), ZU_RESULT_NULL_ARGUMENT);
        EXPECT_TRUE(dev.sent.empty());
    }
}

// ---- Version segments ----

// A 0xF0 segment frame from device 5 whose size bytes are fill, fill + 1, ...
ServoFrame segment(uint8_t descriptor, uint8_t size, uint8_t fill) {
    ServoFrame f = frame(0x105, {0xF0, descriptor});
    for (uint8_t i = 0; i < size; ++i) f.data[2 + i] = static_cast<uint8_t>(fill + i);
    f.len = static_cast<uint8_t>(2 + size);
    return f;
}

// Where the bytes of a segment are expected in the version buffer.
struct Placed {
    size_t offset;
    uint8_t fill;
    size_t count;
};

std::vector<uint8_t> expectedVersion(const std::vector<Placed>& placed) {
    std::vector<uint8_t> v(64, kFill);
    for (const Placed& p : placed) {
        for (size_t i = 0; i < p.count; ++i) v[p.offset + i] = static_cast<uint8_t>(p.fill + i);
    }
    return v;
}

std::vector<uint8_t> asVector(const uint8_t (&version)[64]) { return {version, version + 64}; }

// One frame, as the parser and as the only reply of the synchronous read.
struct SegmentCase {
    const char* name;
    ServoFrame frame;
    ResultCode result;
    std::vector<Placed> placed;
};

const std::vector<SegmentCase> kSegments = {
    {"whole version in one frame", segment(0x80, 5, 0x30), ZU_RESULT_OK, {{0, 0x30, 5}}},
    {"placed at index times its own size", segment(0x82, 4, 0x30), ZU_RESULT_OK, {{8, 0x30, 4}}},
    {"segment running past 64 is cut", segment(0x83, 20, 0x30), ZU_RESULT_OK, {{60, 0x30, 4}}},
    {"segment starting at 64", segment(0x84, 16, 0x30), ZU_RESULT_MALFORMED, {}},
    {"large index of a small segment", segment(0xFF, 1, 0x30), ZU_RESULT_MALFORMED, {}},
    {"descriptor only", segment(0x80, 0, 0x30), ZU_RESULT_OK, {}},
    {"shorter than two bytes", frame(0x105, {0xF0}), ZU_RESULT_MALFORMED, {}},
};

TEST(FirmwareVersion, SegmentParserAndSingleFrameReadAgree) {
    for (const SegmentCase& c : kSegments) {
        SCOPED_TRACE(c.name);
        Outputs parsed;
        uint16_t idOut = 0;
        EXPECT_EQ(AsynParse_ZuGripper_GetVersion(&c.frame, &idOut, parsed.version), c.result);
        EXPECT_EQ(idOut, 0x105);
        EXPECT_EQ(asVector(parsed.version), expectedVersion(c.placed));

        // Served, so that a read that wrongly waits for more segments times out instead of hanging.
        FakeDevice dev;
        dev.serve({c.frame});
        Outputs read;
        EXPECT_EQ(ZuFunc_GetVersion(&dev.bus, 5, read.version, 100), c.result);
        dev.join();
        EXPECT_EQ(asVector(read.version), expectedVersion(c.placed));
        ASSERT_EQ(dev.sent.size(), 1u);
        EXPECT_EQ(dev.sent[0], frame(5, {0xF0}));
    }
}

TEST(FirmwareVersion, ParserCopiesNothingPastTheFrameWhateverLenClaims) {
    ServoFrame f = segment(0x80, 62, 0x01);
    f.len = 70;  // a caller's frame: the receive entry never lets such a len reach a reply
    Outputs out;
    uint16_t idOut = 0;
    EXPECT_EQ(AsynParse_ZuGripper_GetVersion(&f, &idOut, out.version), ZU_RESULT_OK);
    EXPECT_EQ(asVector(out.version), expectedVersion({{0, 0x01, 62}}));
}

TEST(FirmwareVersion, ParserChecksPointersThenCode) {
    const ServoFrame f = segment(0x80, 4, 0x30);
    Outputs out;
    uint16_t idOut = 7;
    EXPECT_EQ(AsynParse_ZuGripper_GetVersion(&f, &idOut, nullptr), ZU_RESULT_NULL_ARGUMENT);
    EXPECT_EQ(idOut, 7);
    EXPECT_EQ(AsynParse_ZuGripper_GetVersion(&f, nullptr, out.version), ZU_RESULT_NULL_ARGUMENT);
    EXPECT_TRUE(out.untouched());

    ServoFrame other = f;
    other.data[0] = 0xF1;
    EXPECT_EQ(AsynParse_ZuGripper_GetVersion(&other, &idOut, out.version), ZU_RESULT_MALFORMED);
    EXPECT_EQ(idOut, 0x105);
    EXPECT_TRUE(out.untouched());
}

// Several segment frames answering one request.
struct StreamCase {
    const char* name;
    std::vector<ServoFrame> stream;  // then the device falls silent
    ResultCode result;
    std::vector<Placed> placed;
};

std::vector<ServoFrame> unmarkedSegments(int n) {
    std::vector<ServoFrame> s;
    for (int i = 0; i < n; ++i) s.push_back(segment(static_cast<uint8_t>(i), 4, static_cast<uint8_t>(0x10 * i)));
    return s;
}
std::vector<Placed> tenPlaced() {
    std::vector<Placed> p;
    for (uint8_t i = 0; i < 10; ++i) p.push_back({size_t{4} * i, static_cast<uint8_t>(0x10 * i), 4});
    return p;
}

const std::vector<StreamCase> kStreams = {
    {"three equal segments land end to end",
     {segment(0x00, 4, 0x10), segment(0x01, 4, 0x20), segment(0x82, 4, 0x30)},
     ZU_RESULT_OK,
     {{0, 0x10, 4}, {4, 0x20, 4}, {8, 0x30, 4}}},
    {"each segment placed by its own size, no running offset",
     {segment(0x00, 8, 0x10), segment(0x81, 4, 0x20)},
     ZU_RESULT_OK,
     {{0, 0x10, 8}, {4, 0x20, 4}}},
    {"eleventh unmarked frame ends the read unstored", unmarkedSegments(11), ZU_RESULT_OK, tenPlaced()},
    {"no eleventh frame times out", unmarkedSegments(10), ZU_RESULT_TIMEOUT, tenPlaced()},
    {"missing last segment times out, earlier ones stay", {segment(0x00, 4, 0x10)}, ZU_RESULT_TIMEOUT, {{0, 0x10, 4}}},
    {"later segment past the buffer", {segment(0x00, 20, 0x10), segment(0x04, 20, 0x20)}, ZU_RESULT_MALFORMED,
     {{0, 0x10, 20}}},
    {"later segment too short", {segment(0x00, 4, 0x10), frame(0x105, {0xF0})}, ZU_RESULT_MALFORMED, {{0, 0x10, 4}}},
};

TEST(FirmwareVersion, SegmentsAnswerOneRequest) {
    for (const StreamCase& c : kStreams) {
        SCOPED_TRACE(c.name);
        FakeDevice dev;
        dev.serve(c.stream);
        Outputs out;
        EXPECT_EQ(ZuFunc_GetVersion(&dev.bus, 5, out.version, 100), c.result);
        dev.join();
        EXPECT_EQ(asVector(out.version), expectedVersion(c.placed));
        ASSERT_EQ(dev.sent.size(), 1u);
        EXPECT_EQ(dev.sent[0], frame(5, {0xF0}));
        EXPECT_TRUE(dev.hooksIdle());
    }
}

// ---- Serial-number code ----

ServoFrame piece(uint8_t k) {
    ServoFrame f = frame(0x105, {0xE6, 1});
    for (uint8_t i = 0; i < 6; ++i) f.data[2 + i] = kSerial[6 * k + i];
    f.len = 8;
    return f;
}

TEST(SerialNumber, GetReadsSixPiecesOneExchangeEach) {
    FakeDevice dev;
    for (uint8_t k = 0; k < 6; ++k) dev.replyFrames({piece(k)});
    Outputs out;
    EXPECT_EQ(ZuFunc_GetSNCode(&dev.bus, 5, out.sn, 100), ZU_RESULT_OK);
    EXPECT_EQ(std::memcmp(out.sn, kSerial, 36), 0);
    ASSERT_EQ(dev.sent.size(), 6u);
    for (uint8_t k = 0; k < 6; ++k) EXPECT_EQ(dev.sent[k], frame(5, {0xE6, k})) << int{k};
}

TEST(SerialNumber, GetTakesAPieceWhateverTheReplyHolds) {
    FakeDevice dev;
    dev.replyFrames({piece(0)});
    ServoFrame bare = piece(1);
    bare.data[1] = 0;  // no flag is tested, and a short len is not either
    bare.len = 2;
    dev.replyFrames({bare});
    for (uint8_t k = 2; k < 6; ++k) dev.replyFrames({piece(k)});
    Outputs out;
    EXPECT_EQ(ZuFunc_GetSNCode(&dev.bus, 5, out.sn, 100), ZU_RESULT_OK);
    EXPECT_EQ(std::memcmp(out.sn + 6, kSerial + 6, 6), 0);  // the bytes the record carried past len
}

TEST(SerialNumber, GetStopsAtTheFirstFailedExchange) {
    FakeDevice dev;
    dev.replyFrames({piece(0)});
    dev.replyFrames({piece(1)});
    dev.silence();
    Outputs out;
    EXPECT_EQ(ZuFunc_GetSNCode(&dev.bus, 5, out.sn, 100), ZU_RESULT_TIMEOUT);
    EXPECT_EQ(dev.sent.size(), 3u);
    EXPECT_EQ(std::memcmp(out.sn, kSerial, 12), 0);
    const Outputs fresh;
    EXPECT_EQ(std::memcmp(out.sn + 12, fresh.sn + 12, 24), 0);
}

TEST(SerialNumber, SetSendsSixPiecesAndStopsAtARefusedThird) {
    FakeDevice dev;
    dev.reply({0xE5, 1});
    dev.reply({0xE5, 2});
    dev.reply({0xE5, 0});
    dev.reply({0xE5, 1});
    EXPECT_EQ(ZuFunc_SetSNCode(&dev.bus, 5, kSerial, 100), ZU_RESULT_REFUSED);
    ASSERT_EQ(dev.sent.size(), 3u);
    for (uint8_t k = 0; k < 3; ++k) {
        const uint8_t* p = kSerial + 6 * k;
        EXPECT_EQ(dev.sent[k], frame(5, {0xE5, k, p[0], p[1], p[2], p[3], p[4], p[5]})) << int{k};
    }

    FakeDevice all;
    for (int k = 0; k < 6; ++k) all.reply({0xE5, 1});
    EXPECT_EQ(ZuFunc_SetSNCode(&all.bus, 5, kSerial, 100), ZU_RESULT_OK);
    ASSERT_EQ(all.sent.size(), 6u);
    EXPECT_EQ(all.sent[5], frame(5, {0xE5, 5, 50, 51, 52, 53, 54, 55}));
}

// ---- Motor information and reset ----

struct InfoCase {
    const char* name;
    ServoFrame reply;
    ResultCode result;
};

TEST(MotorInformation, ReadAndParserDecodeTheSameStatus) {
    ServoFrame full = frame(0x105, {0xA0, 0x5A, 0x34, 0x12, 0x78, 0x56, 0xFF, 0xFF});
    for (uint8_t i = 8; i < 24; ++i) full.data[i] = i;
    full.len = 24;
    const InfoCase cases[] = {
        {"full status", full, ZU_RESULT_OK},
        {"flag byte 0 is status bits", frame(0x105, {0xA0, 0x00, 0x01, 0x00}), ZU_RESULT_OK},
        {"code and status byte only", frame(0x105, {0xA0, 0x21}), ZU_RESULT_OK},
        {"shorter than two bytes", frame(0x105, {0xA0}), ZU_RESULT_MALFORMED},
    };
    for (const InfoCase& c : cases) {
        SCOPED_TRACE(c.name);
        Outputs parsed;
        uint16_t idOut = 0;
        EXPECT_EQ(AsynParse_ZuGripper_GetInfo(&c.reply, &idOut, &parsed.status), c.result);
        EXPECT_EQ(idOut, 0x105);

        FakeDevice dev;
        dev.replyFrames({c.reply});
        Outputs read;
        EXPECT_EQ(ZuFunc_ReadMotorinformation(&dev.bus, 5, &read.status, 100), c.result);
        EXPECT_EQ(std::memcmp(&read.status, &parsed.status, sizeof(MotionStatus)), 0);
        if (c.result != ZU_RESULT_OK) {
            EXPECT_TRUE(read.untouched());
        }
    }
    // The decoded fields of the full reply.
    Outputs out;
    uint16_t idOut = 0;
    ASSERT_EQ(AsynParse_ZuGripper_GetInfo(&full, &idOut, &out.status), ZU_RESULT_OK);
    EXPECT_EQ(out.status.code, 0xA0);
    EXPECT_EQ(out.status.statusHigh, 5);
    EXPECT_EQ(out.status.statusLow, 0xA);
    EXPECT_EQ(out.status.value1, 0x1234);
    EXPECT_EQ(out.status.value2, 0x5678);
    EXPECT_EQ(out.status.value3, -1);
    EXPECT_EQ(out.status.extra[15], 23);
}

TEST(MotorInformation, NullStatusIsAllowed) {
    FakeDevice dev;
    dev.reply({0xA0, 0x11, 0x22});
    EXPECT_EQ(ZuFunc_ReadMotorinformation(&dev.bus, 5, nullptr, 100), ZU_RESULT_OK);
    dev.reply({0xA0}, 1);
    EXPECT_EQ(ZuFunc_ReadMotorinformation(&dev.bus, 5, nullptr, 100), ZU_RESULT_MALFORMED);

    const ServoFrame f = frame(0x105, {0xA0, 0x11});
    uint16_t idOut = 0;
    EXPECT_EQ(AsynParse_ZuGripper_GetInfo(&f, &idOut, nullptr), ZU_RESULT_OK);
    EXPECT_EQ(AsynParse_ZuGripper_GetInfo(&f, nullptr, nullptr), ZU_RESULT_NULL_ARGUMENT);
    const ServoFrame other = frame(0x106, {0xA1, 0x11});
    EXPECT_EQ(AsynParse_ZuGripper_GetInfo(&other, &idOut, nullptr), ZU_RESULT_MALFORMED);
    EXPECT_EQ(idOut, 0x106);
}

TEST(Reset, OnlyAZeroFlagIsAFailureWhateverTheLength) {
    const InfoCase cases[] = {
        {"flag 0", frame(0x105, {0xEB, 0x00}), ZU_RESULT_REFUSED},
        {"flag 1", frame(0x105, {0xEB, 0x01}), ZU_RESULT_OK},
        {"flag set in a one-byte reply", frame(0x105, {0xEB, 0x03}, 1), ZU_RESULT_OK},
        {"flag 0 in a long reply", frame(0x105, {0xEB, 0x00, 0x01, 0x01}), ZU_RESULT_REFUSED},
    };
    for (const InfoCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevice dev;
        dev.replyFrames({c.reply});
        EXPECT_EQ(ZuFunc_Reset(&dev.bus, 5, 100), c.result);
    }
}

}  // namespace
