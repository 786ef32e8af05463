// SPDX-License-Identifier: Apache-2.0
// The two cores the benchmarks run on, and pinning a thread to one of them.
#pragma once

#include <string>

namespace zubench {

struct Cores {
    int command = -1;    // the benchmark's own thread: command exports and the receive entry
    int responder = -1;  // the device side of the round trips
};

// ZU_BENCH_CPUS="a,b" chooses them; otherwise the two least busy of the cores this process may run
// on, over a short look at the start.
const Cores& benchCores();

// Pins the calling thread to cpu. False when the system refuses; the thread then runs wherever
// the scheduler puts it, and the figures say so.
bool pinThisThread(int cpu);

// "command core 13, responder core 14, pinned" or the like, for the report's context.
std::string describeCores(bool commandPinned);

}  // namespace zubench
