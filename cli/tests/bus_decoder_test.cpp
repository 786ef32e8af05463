// SPDX-License-Identifier: Apache-2.0
// The bus decoder: candump lines read back, requests paired with replies, lost and retried
// requests, replies nobody asked for, other nodes, and the figures at the end.
#include "bus_decoder.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace zucli {
namespace {

// A conversation on a bus, one candump line each, and the kind of event each line makes.
struct Exchange {
    const char* line;
    std::vector<std::string> kinds;  // events in order
    const char* text;                // a part of the last event's line
};

void play(const std::vector<Exchange>& script, BusDecoder& decoder) {
    for (const Exchange& x : script) {
        const auto frame = parseCandumpLine(x.line);
        ASSERT_TRUE(frame) << x.line;
        const auto events = decoder.feed(*frame);
        std::vector<std::string> kinds;
        for (const Value& e : events) kinds.push_back(e.find("kind")->asString());
        EXPECT_EQ(kinds, x.kinds) << x.line;
        ASSERT_FALSE(events.empty()) << x.line;
        const std::string line = BusDecoder::line(events.back());
        EXPECT_NE(line.find(x.text), std::string::npos) << x.line << "\n" << line;
    }
}

TEST(BusDecoder, PairsRepliesAndFindsWhatWentWrong) {
    BusDecoder decoder({0.1, 1000000, 5000000});
    play({
             {"(10.000000) can0 005##1C001", {"request"}, "-> 5   0xC0 motion-enable"},
             {"(10.000200) can0 105##1C001", {"reply"}, "flag=1  (0.200 ms)"},
             // Answered twice: the second answer nobody asked for.
             {"(10.000300) can0 105##1C001", {"unasked"}, "UNASKED"},
             {"(10.001000) can0 005##1C9", {"request"}, "0xC9 home"},
             {"(10.001500) can0 105##1C900", {"reply"}, "REFUSED (flag 0)"},
             // Lost: the same request again after the window is a retry.
             {"(10.002000) can0 005##1A8", {"request"}, "get-protection"},
             {"(10.200000) can0 005##1A8", {"lost", "request"}, "RETRY 1"},
             {"(10.200300) can0 105##1A8010300", {"reply"}, "word=0x0003"},
             // Status frames the device sends at its update rate.
             {"(10.201000) can0 105##1CF0188130000140000000000", {"periodic"}, "idle     position   5000"},
             {"(10.202000) can0 7E0##100", {"other"}, "other node"},
             // The identifier change answers from the new identifier.
             {"(10.203000) can0 005##1E90900000000", {"request"}, "new_id=9"},
             {"(10.203100) can0 109##1E901", {"reply"}, "0xE9 set-id"},
             // A log read answers its own position: a late answer to an earlier read is told apart.
             {"(10.300000) can0 009##1E1000000", {"request"}, "position=0x000000"},
             {"(10.340000) can0 009##1E1000000", {"lost", "request"}, "RETRY 1"},
             {"(10.340100) can0 109##1E100000011223344", {"reply"}, "bytes=11223344"},
             {"(10.341000) can0 009##1E1040000", {"request"}, "position=0x000004"},
             {"(10.341100) can0 109##1E100000011223344", {"late"}, "LATE reply"},
             {"(10.341200) can0 109##1E104000055667788", {"reply"}, "position=0x000004"},
             // A damaged reply: no command has its code.
             {"(10.400000) can0 009##1C001", {"request"}, "motion-enable"},
             {"(10.400100) can0 109##14001", {"unknown"}, "UNKNOWN CODE"},
         },
         decoder);
    const auto end = decoder.finish();
    ASSERT_EQ(end.size(), 1u);
    EXPECT_NE(BusDecoder::line(end[0]).find("NO REPLY before the end"), std::string::npos);

    const Value s = decoder.stats();
    EXPECT_EQ(s.find("frames")->asInt(), 20);
    EXPECT_EQ(s.find("late_replies")->asInt(), 1);
    EXPECT_EQ(s.find("requests")->asInt(), 9);
    EXPECT_EQ(s.find("unanswered")->asInt(), 3);  // the first get-protection, the first log read, the last enable
    EXPECT_EQ(s.find("retries")->asInt(), 2);
    EXPECT_EQ(s.find("unasked_replies")->asInt(), 1);
    EXPECT_EQ(s.find("periodic")->asInt(), 1);
    EXPECT_EQ(s.find("refusals")->asInt(), 1);
    EXPECT_EQ(s.find("other_nodes")->asInt(), 1);
    EXPECT_EQ(s.find("unknown_codes")->asInt(), 1);
    const Value& rt = *s.find("round_trip");
    EXPECT_EQ(rt.find("count")->asInt(), 6);
    EXPECT_NEAR(rt.find("min_ms")->asReal(), 0.1, 1e-9);
    EXPECT_NEAR(rt.find("max_ms")->asReal(), 0.5, 1e-9);
    long long binned = 0;
    for (const Value& bin : rt.find("histogram")->elements()) binned += bin.find("count")->asInt();
    EXPECT_EQ(binned, 6);
    EXPECT_EQ(rt.find("histogram")->elements()[0].find("count")->asInt(), 5) << "below 0.5 ms";
    EXPECT_EQ(rt.find("histogram")->elements()[1].find("count")->asInt(), 1) << "the refused homing: 0.5 ms";
    // 0x005 sent 5 frames over the 0.4001 s of the log.
    bool found = false;
    for (const Value& one : s.find("identifiers")->elements())
        if (one.find("id")->asString() == "005") {
            found = true;
            EXPECT_EQ(one.find("frames")->asInt(), 5);
            EXPECT_NEAR(one.find("per_second")->asReal(), 5 / 0.4001, 1e-6);
        }
    EXPECT_TRUE(found);
    const std::string text = BusDecoder::statsText(s);
    EXPECT_NE(text.find("bus load: "), std::string::npos) << text;
    EXPECT_NE(text.find("retries 2"), std::string::npos) << text;
}

TEST(BusDecoder, BusLoadFollowsFrameLengthsAndBitRates) {
    auto frame = [](const char* line) { return *parseCandumpLine(line); };
    const BusFrame shortFd = frame("(1.0) can0 005##1C001");
    const BusFrame longFd = frame(("(1.0) can0 005##1" + std::string(128, 'A')).c_str());
    const BusFrame longNoSwitch = frame(("(1.0) can0 005##0" + std::string(128, 'A')).c_str());
    const BusFrame classic = frame("(1.0) can0 005#0011223344556677");
    const double s = BusDecoder::frameSeconds(shortFd, 1000000, 5000000);
    const double l = BusDecoder::frameSeconds(longFd, 1000000, 5000000);
    const double n = BusDecoder::frameSeconds(longNoSwitch, 1000000, 5000000);
    const double c = BusDecoder::frameSeconds(classic, 1000000, 5000000);
    EXPECT_LT(s, l);
    EXPECT_LT(l, n) << "the bit-rate switch sends the data faster";
    // Rough figures of the frame formats at 1 Mbit/s (5 Mbit/s data): an 8-byte classic frame is
    // some 110 to 135 bit times, a 64-byte frame with the switch some 130 to 170 us.
    EXPECT_GT(c, 110e-6);
    EXPECT_LT(c, 135e-6);
    EXPECT_GT(l, 130e-6);
    EXPECT_LT(l, 170e-6);
    EXPECT_NEAR(BusDecoder::frameSeconds(classic, 500000, 5000000), 2 * c, 1e-12) << "half the rate, twice the time";

    BusDecoder decoder({0.1, 1000000, 5000000});
    decoder.feed(frame("(1.000000) can0 005#0011223344556677"));
    decoder.feed(frame("(1.001000) can0 005#0011223344556677"));
    // Two frames in one millisecond of log.
    EXPECT_NEAR(decoder.stats().find("bus_load_percent")->asReal(), 2 * c / 1e-3 * 100, 1e-6);
}

TEST(BusDecoder, A29BitIdentifierIsCountedApartFromThe11BitOneOfItsLowBits) {
    BusDecoder decoder({0.1, 1000000, 5000000});
    for (const char* line : {"(1.000000) can0 105##1AB01", "(1.001000) can0 00000105##1AB01", "(1.002000) can0 00000105##1AB01"})
        decoder.feed(*parseCandumpLine(line));
    const Value stats = decoder.stats();
    std::map<std::string, long long> frames;
    for (const Value& one : stats.find("identifiers")->elements())
        frames[one.find("id")->asString()] = one.find("frames")->asInt();
    EXPECT_EQ(frames, (std::map<std::string, long long>{{"105", 1}, {"00000105", 2}}));
}

}  // namespace
}  // namespace zucli
