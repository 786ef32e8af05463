// SPDX-License-Identifier: Apache-2.0
#include "progress.hpp"

#include <unistd.h>

namespace zucli {

// Whole bytes below 1024, one decimal above: 1536 gives "1.5 KiB". MiB is the largest unit, so 5
// GiB reads "5120.0 MiB".
std::string byteCount(uint64_t bytes) {
    char buf[32];
    if (bytes < 1024) std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(bytes));
    else if (bytes < 1024 * 1024) std::snprintf(buf, sizeof buf, "%.1f KiB", static_cast<double>(bytes) / 1024);
    else std::snprintf(buf, sizeof buf, "%.1f MiB", static_cast<double>(bytes) / (1024 * 1024));
    return buf;
}

namespace {
thread_local Progress::Observer threadObserver;
}

// Affects only Progress objects built later on this thread, because the constructor copies the
// observer.
void Progress::observeThisThread(Observer observer) { threadObserver = std::move(observer); }

// An observer replaces the stream: out_ becomes null even when out was given. terminal_ reads
// out_, so out_ must stay declared before it in the class.
Progress::Progress(std::string label, uint64_t total, std::FILE* out, bool quiet)
    : label_(std::move(label)), total_(total), out_(quiet || threadObserver ? nullptr : out),
      terminal_(out_ && isatty(fileno(out_))), start_(std::chrono::steady_clock::now()), observer_(threadObserver) {
    if (observer_) observer_(label_, 0, total_);
}

// For 512 of 2048 bytes after 2 s and a bar of 8, this gives "[##......] 512 B / 2.0 KiB  25%  256
// B/s  0:06 left" after the label. A total of 0 counts as complete, which avoids dividing by zero.
// With a bar, done must not exceed total, or the count of dots goes negative.
std::string Progress::line(const std::string& label, uint64_t done, uint64_t total, double elapsed, int barWidth) {
    const double share = total ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
    std::string out = label + " ";
    if (barWidth > 0) {
        const int filled = static_cast<int>(share * barWidth);
        out += "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(barWidth - filled), '.') + "] ";
    }
    char buf[128];
    const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0;
    std::snprintf(buf, sizeof buf, "%s / %s %3d%%  %s/s", byteCount(done).c_str(), byteCount(total).c_str(),
                  static_cast<int>(share * 100), byteCount(static_cast<uint64_t>(rate)).c_str());
    out += buf;
    // With nothing transferred yet the rate is 0 and no time left can be worked out, so neither
    // ending is added.
    if (done < total && rate > 0) {
        const auto left = static_cast<long>(static_cast<double>(total - done) / rate + 0.5);
        std::snprintf(buf, sizeof buf, "  %ld:%02ld left", left / 60, left % 60);
        out += buf;
    } else if (done >= total) {
        std::snprintf(buf, sizeof buf, "  in %.1f s", elapsed);
        out += buf;
    }
    return out;
}

void Progress::update(uint64_t done) {
    // Comes before the out_ test because out_ is null whenever an observer is set. The observer
    // gets each update without the throttling below.
    if (observer_ && !finished_) observer_(label_, done, total_);
    if (!out_ || finished_) return;
    const auto now = std::chrono::steady_clock::now();
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    if (terminal_) {
        // Redrawing more than a few dozen times a second only costs the terminal.
        if (done >= total_ || now - lastDraw_ < std::chrono::milliseconds(40)) return;  // the last line is finish()'s
        lastDraw_ = now;
        // The escape sequence clears what remains of a longer previous line.
        std::fprintf(out_, "\r%s\033[K", line(label_, done, total_, elapsed, 30).c_str());
        std::fflush(out_);
        return;
    }
    // With 3 of 25 done, 30 / 25 gives tenth 1. lastTenth_ starts at -1, so the first unfinished
    // update prints even at tenth 0.
    const int tenth = total_ ? static_cast<int>(done * 10 / total_) : 10;
    if (tenth == lastTenth_ || done >= total_) return;  // the last line is finish()'s
    lastTenth_ = tenth;
    std::fprintf(out_, "%s\n", line(label_, done, total_, elapsed, 0).c_str());
}

// Reports total_ as done, whatever the last update said, so call it only after a complete transfer
// and abandon() otherwise.
void Progress::finish() {
    if (observer_ && !finished_) observer_(label_, total_, total_);
    if (!out_ || finished_) return;
    finished_ = true;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    if (terminal_) std::fprintf(out_, "\r%s\033[K\n", line(label_, total_, total_, elapsed, 30).c_str());
    else std::fprintf(out_, "%s\n", line(label_, total_, total_, elapsed, 0).c_str());
    std::fflush(out_);
}

}  // namespace zucli

namespace zucli {
// Setting finished_ silences later update() and finish() calls. Plain output needs no newline
// here, since each of its lines already ends with one.
void Progress::abandon() {
    if (!out_ || finished_) return;
    finished_ = true;
    if (terminal_) std::fputc('\n', out_);
    std::fflush(out_);
}
}  // namespace zucli
