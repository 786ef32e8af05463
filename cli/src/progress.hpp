// SPDX-License-Identifier: Apache-2.0
// Progress of a long transfer: on a terminal one line redrawn in place, with a bar, bytes, share,
// rate and time left; otherwise plain lines at every tenth of the way, which logs keep readable.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace zucli {

class Progress {
public:
    // out null or quiet: nothing is printed.
    Progress(std::string label, uint64_t total, std::FILE* out, bool quiet);
    void update(uint64_t done);
    void finish();  // the final line, once
    // The transfer stopped short: ends the redrawn line so that a message can follow.
    void abandon();
    // The line as drawn for done bytes after elapsed seconds (no colour, no carriage return).
    static std::string line(const std::string& label, uint64_t done, uint64_t total, double elapsed, int barWidth);

    // Where the transfers of the calling thread report instead of the stream (the dashboard's
    // progress bar): label, bytes done, total. Empty: the stream, as above.
    using Observer = std::function<void(const std::string& label, uint64_t done, uint64_t total)>;
    static void observeThisThread(Observer observer);

private:
    std::string label_;
    uint64_t total_;
    std::FILE* out_;
    bool terminal_;
    bool finished_ = false;
    int lastTenth_ = -1;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_{};
    Observer observer_;
};

// "1.5 KiB", "512 B".
std::string byteCount(uint64_t bytes);

}  // namespace zucli
