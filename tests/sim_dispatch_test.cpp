// SPDX-License-Identifier: Apache-2.0
// The virtual gripper's dispatcher against the protocol table: for every row, a request the device
// refuses, or one too short for it, is answered in the form the tool's bus decoder reads as a
// refusal of that code, or, for a code whose reply cannot say no, not refused at all.
#include <bus_decoder.hpp>
#include <decoder_frames.hpp>
#include <protocol_table.hpp>
#include <zugripper_sim.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

namespace p = zu::protocol;

// code, then ones: len bytes in all (no identifier 0 for a change of identifier, nothing the
// disabled device would move for).
ServoFrame request(uint8_t code, uint8_t len) {
    ServoFrame f{};
    f.id = 5;
    f.len = len;
    f.data[0] = code;
    for (uint8_t i = 1; i < len; ++i) f.data[i] = 1;
    return f;
}

using zutest::busFrame;

// The decoder's verdict on reply as the answer to rq; empty when it finds nothing against it.
std::string verdictOn(const ServoFrame& rq, const ServoFrame& reply) {
    zucli::BusDecoder decoder({});
    decoder.feed(busFrame(rq, 1000));
    const auto events = decoder.feed(busFrame(reply, 1100));
    if (events.size() != 1) return "no event";
    const zucli::Value* v = events[0].find("verdict");
    return v ? v->asString() : std::string();
}

std::vector<uint8_t> bytesOf(const std::vector<ServoFrame>& frames) {
    std::vector<uint8_t> out;
    for (const ServoFrame& f : frames) {
        out.push_back(static_cast<uint8_t>(f.id));
        out.push_back(f.len);
        out.insert(out.end(), f.data, f.data + f.len);
    }
    return out;
}

TEST(SimDispatch, EveryCodeRefusesInItsOwnFormOrCannotSayNo) {
    zusim::FaultConfig refuse;
    refuse.rates.refuse = 1.0;
    for (const p::CodeRow& row : p::kCodes) {
        char label[64];
        std::snprintf(label, sizeof label, "0x%02X %s", row.code, row.name);
        SCOPED_TRACE(label);
        const ServoFrame shortest = request(row.code, row.requestLen);

        zusim::VirtualGripper refusing;
        refusing.setFaults(refuse);
        const std::vector<ServoFrame> refused = refusing.handle(shortest);
        if (row.refusal == p::Refusal::None) {
            // Not hit: the device acts and answers as it would without the fault.
            zusim::VirtualGripper plain;
            EXPECT_EQ(bytesOf(refused), bytesOf(plain.handle(shortest)));
            EXPECT_EQ(refusing.faultsInjected(), 0u);
        } else {
            ASSERT_EQ(refused.size(), 1u);
            EXPECT_EQ(refused[0].id, 0x105u);
            EXPECT_EQ(refused[0].data[0], row.code);
            EXPECT_NE(verdictOn(shortest, refused[0]), "") << "the decoder does not read it as a refusal";
            EXPECT_EQ(refusing.faultsInjected(), 1u);
        }

        // One byte short of what the code needs: refused alike, without a fault drawn against it.
        if (row.requestLen < 2) continue;
        zusim::VirtualGripper dev;
        const std::vector<ServoFrame> tooShort = dev.handle(request(row.code, static_cast<uint8_t>(row.requestLen - 1)));
        if (row.refusal == p::Refusal::None) {
            EXPECT_TRUE(tooShort.empty());
        } else {
            EXPECT_EQ(bytesOf(tooShort), bytesOf(refused));
        }
    }
}

TEST(SimDispatch, CodesWithoutARowGetNoAnswer) {
    for (unsigned code = 0; code < 256; ++code) {
        if (p::findCode(static_cast<uint8_t>(code)) != nullptr) continue;
        zusim::VirtualGripper dev;
        EXPECT_TRUE(dev.handle(request(static_cast<uint8_t>(code), 9)).empty()) << code;
    }
}

}  // namespace
