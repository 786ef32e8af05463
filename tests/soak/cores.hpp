// SPDX-License-Identifier: Apache-2.0
// What the concurrency runs (the stress test and the soak) take from the machine: the cores this
// process may run on, how many command threads fit beside the receive thread, and a tick source
// that sleeps between ticks so that it takes no core from the threads it times.
//
// A waiting command polls its slot without sleeping, and the fake device's receive thread polls
// for requests: each needs a core of its own. With more of them than cores, a reply reaches its
// waiter only when the scheduler next switches threads, and a run meant to exercise deliveries
// exercises timeouts instead.
#pragma once

#if defined(__linux__)
#  include <sched.h>
#  include <sys/prctl.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace zutest {

// The cores the scheduler may give this process (taskset, cgroup cpusets), not the machine's.
inline int usableCores() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
#endif
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int>(n) : 1;
}

// One core for the receive thread, one for each command thread, at most `most` of them. On one
// core the answer is still 1: the command thread and the receive thread then take turns, at the
// latest whenever a SleepingTicker wakes and the scheduler picks again.
inline int commandThreadsFor(int cores, int most) { return std::clamp(cores - 1, 1, most); }

// Advances a counter modulo `modulus` once per `period` of the steady clock, sleeping in between.
// A late wake-up advances it by every tick that passed, so a tick always means the same time.
class SleepingTicker {
public:
    SleepingTicker(std::atomic<uint16_t>& counter, uint16_t modulus, std::chrono::microseconds period)
        : thread_([this, &counter, modulus, period] {
#if defined(__linux__)
              prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);  // wake on time, not up to 50 us late
#endif
              const auto start = std::chrono::steady_clock::now();
              auto next = start;
              while (!stop_.load(std::memory_order_relaxed)) {
                  next += period;
                  std::this_thread::sleep_until(next);
                  const auto ticks = (std::chrono::steady_clock::now() - start) / period;
                  counter.store(static_cast<uint16_t>(ticks % modulus), std::memory_order_relaxed);
              }
          }) {}
    SleepingTicker(const SleepingTicker&) = delete;
    SleepingTicker& operator=(const SleepingTicker&) = delete;
    ~SleepingTicker() { stop(); }

    void stop() {
        stop_.store(true, std::memory_order_relaxed);
        if (thread_.joinable()) thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;  // last: starts once stop_ exists
};

}  // namespace zutest
