#include "trace.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>

namespace zucli {

std::string candumpLine(int64_t micros, const std::string& iface, const WireFrame& frame) {
    char head[64];
    std::snprintf(head, sizeof head, "(%lld.%06lld) ", static_cast<long long>(micros / 1000000),
                  static_cast<long long>(micros % 1000000));
    std::string line = head;
    line += iface;
    char id[16];
    std::snprintf(id, sizeof id, frame.extended ? " %08X##%X" : " %03X##%X", static_cast<unsigned>(frame.id),
                  static_cast<unsigned>(frame.flags & 0x0F));
    line += id;
    static const char hex[] = "0123456789ABCDEF";
    for (uint8_t i = 0; i < frame.len && i < 64; ++i) {
        line += hex[frame.data[i] >> 4];
        line += hex[frame.data[i] & 0x0F];
    }
    return line;
}

TraceWriter::~TraceWriter() { close(); }

bool TraceWriter::open(const std::string& path, std::string iface, std::string& error) {
    std::lock_guard lock(mutex_);
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) {
        error = std::strerror(errno);
        return false;
    }
    // Line by line: a process ended at once (a second Ctrl-C) leaves whole lines behind.
    std::setvbuf(f, nullptr, _IOLBF, 0);
    file_ = f;
    writeError_ = 0;
    iface_ = std::move(iface);
    return true;
}

void TraceWriter::record(const WireFrame& frame) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const int64_t micros = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
    std::lock_guard lock(mutex_);
    if (!file_) return;
    const std::string line = candumpLine(micros, iface_, frame);
    if (std::fprintf(file_, "%s\n", line.c_str()) < 0 && writeError_ == 0) writeError_ = errno ? errno : EIO;
}

void TraceWriter::record(const ServoFrame& frame) {
    WireFrame wire;
    if (toWire(frame, wire)) record(wire);
}

void TraceWriter::close() {
    std::string ignored;
    finish(ignored);
}

bool TraceWriter::finish(std::string& error) {
    std::lock_guard lock(mutex_);
    if (!file_) return true;
    // The lines sit in the stdio buffer: a device with no room often reports only here.
    errno = 0;
    if (std::fclose(file_) != 0 && writeError_ == 0) writeError_ = errno ? errno : EIO;
    file_ = nullptr;
    if (writeError_ == 0) return true;
    error = std::strerror(writeError_);
    return false;
}

}  // namespace zucli
