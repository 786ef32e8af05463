// SPDX-License-Identifier: Apache-2.0
// The trace writer against an independent reader of the candump log format (the line's layout
// itself is the wire module's, tests/wire_test.cpp).
#include "candump.hpp"
#include "trace.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <thread>

namespace {

// Frames recorded by TraceWriter go to a file in the temporary directory and come back through
// readCandumpFile as one optional entry per line. The first test compares each entry with what
// toWire makes of the same frame, the second has two threads share one writer, and the last checks
// a failed open. File names carry the process id, so parallel test processes do not share a file.
TEST(Trace, FileReadsBackFrameForFrame) {
    const auto path = std::filesystem::temp_directory_path() / ("zugripper_trace_" + std::to_string(::getpid()) + ".log");
    std::vector<ServoFrame> frames;
    // 9 is not a payload length CAN FD can carry, so the comparison below takes its length from
    // toWire and not from the frame. Odd lengths (1, 9) get id 0x005, the others 0x105.
    for (uint8_t len : {1, 8, 9, 24, 64}) {
        ServoFrame f{};
        f.id = len % 2 ? 0x005 : 0x105;
        f.len = len;
        for (uint8_t i = 0; i < len; ++i) f.data[i] = static_cast<uint8_t>(0xA0 + i);
        frames.push_back(f);
    }
    {
        // The inner block destroys the writer before the file is read back and removed.
        zucli::TraceWriter trace;
        std::string error;
        ASSERT_TRUE(trace.open(path.string(), "sim0", error)) << error;
        for (const auto& f : frames) trace.record(f);
    }
    const auto lines = zutest::readCandumpFile(path.string());
    std::filesystem::remove(path);
    ASSERT_EQ(lines.size(), frames.size());
    int64_t previous = 0;
    for (size_t k = 0; k < frames.size(); ++k) {
        ASSERT_TRUE(lines[k].has_value()) << "line " << k;
        const auto& got = *lines[k];
        zucli::WireFrame expected;
        ASSERT_TRUE(zucli::toWire(frames[k], expected));
        EXPECT_EQ(got.iface, "sim0");
        EXPECT_EQ(got.frame.id, expected.id);
        EXPECT_EQ(got.frame.flags, zucli::kFlagBitRateSwitch);
        ASSERT_EQ(got.frame.len, expected.len) << "line " << k;
        for (int i = 0; i < expected.len; ++i) EXPECT_EQ(got.frame.data[i], expected.data[i]) << "line " << k;
        // Equal stamps pass, since two frames may be recorded within one microsecond.
        EXPECT_GE(got.micros, previous);
        previous = got.micros;
    }
}

TEST(Trace, LinesFromTwoThreadsNeverInterleave) {
    const auto path = std::filesystem::temp_directory_path() / ("zugripper_trace2_" + std::to_string(::getpid()) + ".log");
    {
        zucli::TraceWriter trace;
        std::string error;
        ASSERT_TRUE(trace.open(path.string(), "can0", error)) << error;
        auto writer = [&](uint32_t id) {
            ServoFrame f{};
            f.id = id;
            f.len = 64;
            for (int k = 0; k < 2000; ++k) trace.record(f);
        };
        std::thread a(writer, 0x005), b(writer, 0x105);
        // Both threads use the writer by reference, so they must end before the block does.
        a.join();
        b.join();
    }
    const auto lines = zutest::readCandumpFile(path.string());
    std::filesystem::remove(path);
    // Two threads times 2000 records. A lost line changes this count, and a line broken up by the
    // other thread fails to parse below.
    ASSERT_EQ(lines.size(), 4000u);
    for (size_t k = 0; k < lines.size(); ++k) ASSERT_TRUE(lines[k].has_value()) << "line " << k;
}

TEST(Trace, OpenReportsWhyTheFileCannotBeWritten) {
    zucli::TraceWriter trace;
    std::string error;
    EXPECT_FALSE(trace.open("/nonexistent-dir/trace.log", "can0", error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(trace.active());
}

}  // namespace
