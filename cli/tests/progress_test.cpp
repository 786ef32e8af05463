// SPDX-License-Identifier: Apache-2.0
// The progress line: bytes, share, rate and the time left that follows from them.
#include "progress.hpp"

#include <gtest/gtest.h>

namespace {

// In the second row 10 KiB in 10 s make 1 KiB/s, so the 1014 KiB left take 1014 s, or 16:54. Its
// share of 0.98 % shows as 0%, so shares are cut, not rounded. A bar width of 0 drops the
// brackets, and 0 of 0 counts as complete.
TEST(Progress, LineShowsShareRateAndTimeLeft) {
    struct Row {
        const char* name;
        uint64_t done, total;
        double elapsed;
        int bar;
        const char* line;
    } rows[] = {
        {"half way", 512, 1024, 1.0, 10, "upgrade [#####.....] 512 B / 1.0 KiB  50%  512 B/s  0:01 left"},
        {"minutes left", 10 * 1024, 1024 * 1024, 10.0, 0, "upgrade 10.0 KiB / 1.0 MiB   0%  1.0 KiB/s  16:54 left"},
        {"done", 2048, 2048, 0.5, 4, "upgrade [####] 2.0 KiB / 2.0 KiB 100%  4.0 KiB/s  in 0.5 s"},
        {"nothing yet", 0, 2048, 0.0, 0, "upgrade 0 B / 2.0 KiB   0%  0 B/s"},
        {"empty transfer", 0, 0, 0.0, 2, "upgrade [##] 0 B / 0 B 100%  0 B/s  in 0.0 s"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(zucli::Progress::line("upgrade", r.done, r.total, r.elapsed, r.bar), r.line) << r.name;
}

}  // namespace
