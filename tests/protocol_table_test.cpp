// SPDX-License-Identifier: Apache-2.0
// The protocol table against everything that reads it: for every row, the virtual gripper's
// answer to the shortest request the device carries out is what the row says (identifier, length,
// frames), passes the library's check for the code, and the tool's bus decoder pairs it with its
// request and finds nothing to say against it; and the Python binding's generated view carries
// the same row.
#include "bus/command.hpp"

#include <bus_decoder.hpp>
#include <decoder_frames.hpp>
#include <python_protocol_view.hpp>
#include <protocol_table.hpp>
#include <zugripper_sim.hpp>

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace p = zu::protocol;

constexpr uint8_t kDevice = 5;
constexpr uint8_t kNewId = 7;  // the identifier the set-identifier row gives the device

ServoFrame requestOf(const std::vector<uint8_t>& bytes) {
    ServoFrame f{};
    f.id = kDevice;
    f.len = static_cast<uint8_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), f.data);
    return f;
}

std::vector<uint8_t> le32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A one-byte image the upgrade rows send; the finish names its CRC-32.
constexpr uint8_t kImageByte = 0xAB;
const std::vector<uint8_t> kUpgradeStart = {0xF1, 1, 0, 0, 0x00, 0x04, 48};  // size 1, the device's word and chunk
const std::vector<uint8_t> kEnable = {0xC0, 1};
const std::vector<uint8_t> kLogStart = {0xE0, 4};

// An empty step: the device's clock runs until the upgrade it was asked for is ready.
const std::vector<uint8_t> kUntilReady = {};

// Each code's shortest request the device carries out, with what must go before it.
struct Case {
    std::vector<uint8_t> request;
    std::vector<std::vector<uint8_t>> before = {};
};

std::map<uint8_t, Case> cases() {
    return {
        {0xA0, {{0xA0}}},
        {0xA1, {{0xA1}}},
        {0xA2, {{0xA2}}},
        {0xA3, {{0xA3}}},
        {0xA4, {{0xA4, 10, 0, 20, 0, 30, 0}}},
        {0xA5, {{0xA5, 10, 0, 20, 0, 30, 0}}},
        {0xA6, {{0xA6, 10, 0, 20, 0, 30, 0}}},
        {0xA7, {{0xA7}}},
        {0xA8, {{0xA8}}},
        {0xA9, {{0xA9}}},  // the bare write
        {0xAA, {{0xAA}}},
        {0xAB, {{0xAB}}},
        {0xAC, {{0xAC}}},
        {0xAD, {{0xAD}}},
        {0xAE, {{0xAE, 0x00, 0x10}}},
        {0xAF, {{0xAF, 100, 0}}},
        {0xB0, {{0xB0, 2, 1, 0, 2, 0, 3}}},
        {0xB1, {{0xB1, 2}}},
        {0xB2, {{0xB2, 2}}},
        {0xB3, {{0xB3, 2, 0, 0x00, 0x00, 0x80, 0x3F, 0}}},
        {0xB4, {{0xB4, 2}}},
        {0xB5, {{0xB5}}},
        {0xB6, {{0xB6}}},
        {0xBF, {{0xBF}}},
        {0xC0, {kEnable}},
        {0xC1, {{0xC1, 1, 2, 3, 4}}},
        {0xC2, {{0xC2}}},
        {0xC9, {{0xC9, 0}, {kEnable}}},
        {0xCA, {{0xCA, 1, 2}}},
        {0xCB, {{0xCB}}},
        {0xCC, {{0xCC, 0}}},
        {0xCD, {{0xCD, 1}}},
        {0xCE, {{0xCE}}},
        {0xCF, {{0xCF, 1, 0x88, 0x13, 0, 0, 0, 0}, {kEnable}}},
        {0xD0, {{0xD0, 0, 50}, {kEnable}}},
        {0xD1, {{0xD1, 0, 10}}},
        {0xE0, {kLogStart}},
        {0xE1, {{0xE1, 0, 0, 0}, {kLogStart}}},
        {0xE2, {{0xE2}, {kLogStart}}},
        {0xE3, {{0xE3}}},
        {0xE4, {{0xE4, 1, 2}}},
        {0xE5, {{0xE5, 0, 'A', 'B', 'C', 'D', 'E', 'F'}}},
        {0xE6, {{0xE6, 0}}},
        {0xE9, {std::vector<uint8_t>{0xE9, kNewId} + le32(0)}},
        {0xEA, {std::vector<uint8_t>{0xEA} + le32(0x1F)}},
        {0xEB, {{0xEB}}},
        {0xEC, {std::vector<uint8_t>{0xEC} + le32(1000000) + le32(5000000)}},
        {0xED, {std::vector<uint8_t>{0xED} + le32(115200)}},
        {0xEE, {{0xEE, 0, 0}}},
        {0xF0, {{0xF0}}},
        {0xF1, {kUpgradeStart}},
        {0xF2, {{0xF2, 0, 0, 0}, {kUpgradeStart, kUntilReady}}},
        {0xF3, {std::vector<uint8_t>{0xF3} + le32(zusim::crc32(&kImageByte, 1)),
                {kUpgradeStart, kUntilReady, {0xF2, 0, 0, 0, kImageByte}}}},
    };
}

// The frames of code the device sends for request: its answer, and for a reply of several frames
// those its clock brings after it.
std::vector<ServoFrame> answer(zusim::VirtualGripper& dev, const ServoFrame& request, bool multiFrame) {
    std::vector<ServoFrame> frames;
    const auto keep = [&](const std::vector<ServoFrame>& out) {
        for (const ServoFrame& f : out)
            if (f.data[0] == request.data[0]) frames.push_back(f);
    };
    keep(dev.handle(request));
    for (int tick = 0; multiFrame && tick < 100; ++tick) keep(dev.advance(1));
    return frames;
}

using zutest::busFrame;

std::string memberText(const zucli::Value& event, const char* key) {
    const zucli::Value* v = event.find(key);
    return v ? v->asString() : std::string();
}

// The rows of the checked-in Python view, by code: the text of each "0xNN: CodeRow(...)" line.
std::map<uint8_t, std::string> pythonRows() {
    std::map<uint8_t, std::string> rows;
    std::istringstream in(kPythonProtocolView);
    std::string line;
    while (std::getline(in, line)) {
        const auto at = line.find(": CodeRow(");
        if (line.rfind("    0x", 0) != 0 || at == std::string::npos) continue;
        rows[static_cast<uint8_t>(std::stoul(line.substr(4, 4), nullptr, 16))] = line.substr(at + 2);
    }
    return rows;
}

std::string quoted(const char* s) { return std::string("\"") + s + "\""; }

TEST(ProtocolTable, EveryRowIsAnsweredAsItSaysAndReadTheSameEverywhere) {
    const std::map<uint8_t, Case> all = cases();
    const std::map<uint8_t, std::string> python = pythonRows();
    ASSERT_FALSE(python.empty()) << "no rows read from python/zugripper/_protocol.py";
    EXPECT_EQ(python.size(), std::size(p::kCodes)) << "the Python view has other codes than the table";

    for (const p::CodeRow& row : p::kCodes) {
        char label[64];
        std::snprintf(label, sizeof label, "0x%02X %s", row.code, row.name);
        SCOPED_TRACE(label);
        EXPECT_EQ(p::findCode(row.code), &row);
        EXPECT_LE(row.checkedLen, row.replyLen) << "the library requires more than the device sends";

        const auto found = all.find(row.code);
        ASSERT_NE(found, all.end()) << "no request for this row";
        const Case& c = found->second;
        const ServoFrame request = requestOf(c.request);
        EXPECT_EQ(request.len, row.requestLen) << "the row's request length is not the shortest request's";

        zusim::VirtualGripper dev;
        for (const auto& before : c.before) {
            if (before.empty()) dev.advance(100);
            else ASSERT_FALSE(dev.handle(requestOf(before)).empty());
        }
        const std::vector<ServoFrame> frames = answer(dev, request, row.multiFrame);
        ASSERT_FALSE(frames.empty()) << "the device did not answer";
        EXPECT_EQ(frames.size() > 1, row.multiFrame) << frames.size() << " frames";

        // The device's answer, judged by the library's check with the row's kind (zu::replyFor, what replyOf gives the code).
        const uint32_t replyId = ZU_REPLY_ID_OFFSET + (row.code == ZU_CODE_SET_ID ? kNewId : kDevice);
        for (const ServoFrame& f : frames) {
            EXPECT_EQ(f.id, replyId);
            EXPECT_EQ(zu::replyFor(row).check(f, row.code), zu::Ok);
        }
        if (row.multiFrame) EXPECT_GE(frames[0].len, row.replyLen);
        else EXPECT_EQ(frames[0].len, row.replyLen);

        // The tool's decoder: the request, then each frame as its reply, without a word against it.
        zucli::BusDecoder decoder({});
        int64_t t = 1000;
        const auto events = decoder.feed(busFrame(request, t));
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(memberText(events[0], "kind"), "request");
        EXPECT_EQ(memberText(events[0], "name"), row.name);
        for (const ServoFrame& f : frames) {
            const auto replies = decoder.feed(busFrame(f, t += 100));
            ASSERT_EQ(replies.size(), 1u);
            EXPECT_EQ(memberText(replies[0], "kind"), "reply") << replies[0].json();
            EXPECT_EQ(replies[0].find("verdict"), nullptr) << replies[0].json();
        }

        // The Python binding's view of the row.
        const auto py = python.find(row.code);
        ASSERT_NE(py, python.end()) << "the Python view has no row for this code";
        std::ostringstream head;
        char code[8];
        std::snprintf(code, sizeof code, "0x%02X", row.code);
        head << "CodeRow(" << code << ", " << quoted(row.name) << ", " << unsigned{row.requestLen} << ", "
             << unsigned{row.replyLen} << ", " << quoted(p::replyKindName(row.replyKind)) << ", " << unsigned{row.checkedLen} << ", "
             << quoted(p::refusalName(row.refusal)) << ", ";
        EXPECT_EQ(py->second.rfind(head.str(), 0), 0u) << py->second;
        EXPECT_NE(py->second.find(std::string(row.multiFrame ? "True" : "False") + ", " +
                                  (row.unsolicited ? "True" : "False") + ", " + std::to_string(row.echoLen) + ", "),
                  std::string::npos)
            << py->second;
        for (const p::Meaning& m : row.meanings)
            EXPECT_NE(py->second.find(std::to_string(m.value) + ": " + quoted(m.text)), std::string::npos) << py->second;
        EXPECT_TRUE(py->second.ends_with(std::string(", ") + (row.slowReply ? "True" : "False") + "),")) << py->second;
    }
}

}  // namespace
