// SPDX-License-Identifier: Apache-2.0
// The traffic trace: one line per frame sent or received, in the candump log format that the
// usual CAN tools replay and decode (written by the wire module's candumpLine),
//
//   (1767225600.123456) can0 105##5CF00A00B00C     a CAN FD frame: "##", flags nibble, data
//   (1767225600.123456) can0 105#CF00A00B          a classic CAN frame: one "#", data
//   (1767225600.123456) can0 00000105##5CF00       a 29-bit identifier: eight hex digits
//
// timestamp in seconds and microseconds, interface, identifier and the data bytes in hex. The
// flags nibble is the frame's as the wire carried it (bit-rate switch 1, error state 2, and 4 on
// every CAN FD frame the Linux kernel reports).
//
// Each line goes to the file in one write of its own, so the file ends on a whole line whenever
// the tool stops, a signal included.
#pragma once

#include "frame_conversion.hpp"

#include <cstdint>
#include <mutex>
#include <string>

namespace zucli {

// Writes the trace file. Frames come from the command thread (sent) and the receive thread
// (received), so every line is written under a lock.
class TraceWriter {
public:
    TraceWriter() = default;
    ~TraceWriter();
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;

    // Opens (truncates) path; false with the system's reason in error.
    bool open(const std::string& path, std::string iface, std::string& error);
    bool active() const { return fd_ >= 0; }
    // The frame as the wire carried it, at micros (now when negative).
    void record(const WireFrame& frame, int64_t micros = -1);
    // The frame as it would be on a CAN FD bus; a frame that cannot be put on a bus is not written.
    void record(const ServoFrame& frame);
    // Every recorded line is in the file already: nothing is buffered. Safe to call from a signal
    // handler, and then a no-op; kept so that an exit path can say what it relies on.
    void flush() const {}
    void close();
    // Closes the file; false with the system's reason in error when a line of the trace, or the
    // close itself, could not be written (a full disk, say), so that a lost trace is not a success.
    bool finish(std::string& error);

private:
    std::mutex mutex_;
    int fd_ = -1;
    std::string iface_;
    int writeError_ = 0;  // errno of the first failed write, 0 while every line went out
};

}  // namespace zucli
