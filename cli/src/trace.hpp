// The traffic trace: one line per frame sent or received, in the candump log format that the
// usual CAN tools replay and decode,
//
//   (1767225600.123456) can0 105##1CF00A00B00C
//
// timestamp in seconds and microseconds, interface, identifier (three hex digits, eight for an
// extended one), "##", the CAN FD flags nibble (bit-rate switch = 1) and the data bytes in hex.
#pragma once

#include "frame_conversion.hpp"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace zucli {

// One line of the log, without the newline; micros is the time since the epoch.
std::string candumpLine(int64_t micros, const std::string& iface, const WireFrame& frame);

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
    bool active() const { return file_ != nullptr; }
    void record(const WireFrame& frame);
    // The frame as it is on the bus; a frame that cannot be put on a bus is not written.
    void record(const ServoFrame& frame);
    void close();
    // Closes the file; false with the system's reason in error when a line of the trace, or the
    // close itself, could not be written (a full disk, say), so that a lost trace is not a success.
    bool finish(std::string& error);

private:
    std::mutex mutex_;
    std::FILE* file_ = nullptr;
    std::string iface_;
    int writeError_ = 0;  // errno of the first failed write, 0 while every line went out
};

}  // namespace zucli
