// SPDX-License-Identifier: Apache-2.0
#include "trace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace zucli {

// Appends CAN frames to a file as candump lines, one lock covering open, record and finish. A
// ServoFrame is converted to a WireFrame first and then takes the same path. The first write error
// is kept in writeError_ and stops further lines, and finish reports it. Destruction goes through
// close, which drops that error, so a caller that must know of a lost trace calls finish first.
TraceWriter::~TraceWriter() { close(); }

bool TraceWriter::open(const std::string& path, std::string iface, std::string& error) {
    std::lock_guard lock(mutex_);
#if defined(_WIN32)
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_BINARY, 0644);
#else
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
#endif
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    fd_ = fd;
    writeError_ = 0;
    iface_ = std::move(iface);
    return true;
}

void TraceWriter::record(const WireFrame& frame, int64_t micros) {
    if (micros < 0) {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        micros = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
    }
    std::lock_guard lock(mutex_);
    // After one failed write, later frames are dropped, so the file has no gap in its middle.
    if (fd_ < 0 || writeError_ != 0) return;
    const std::string line = candumpLine(micros, iface_, frame) + "\n";
    // On a pipe lseek gives -1, and the before >= 0 test below then skips the truncation.
    const off_t before = ::lseek(fd_, 0, SEEK_CUR);
    size_t done = 0;
    while (done < line.size()) {
#if defined(_WIN32)
        const int n = ::write(fd_, line.data() + done, static_cast<unsigned>(line.size() - done));
#else
        const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
#endif
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so ENOSPC stands in for it.
            writeError_ = n < 0 ? errno : ENOSPC;
            // No half line: the trace ends on the last whole one.
            if (done != 0 && before >= 0 && ::ftruncate(fd_, before) == 0) ::lseek(fd_, before, SEEK_SET);
            return;
        }
        done += static_cast<size_t>(n);
    }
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
    if (fd_ < 0) return true;
    // An earlier write error wins over the close error, being the first cause.
    if (::close(fd_) != 0 && writeError_ == 0) writeError_ = errno ? errno : EIO;
    // Cleared even when close failed, so the descriptor is not closed twice; a second finish
    // returns true.
    fd_ = -1;
    if (writeError_ == 0) return true;
    error = std::strerror(writeError_);
    return false;
}

}  // namespace zucli
