// SPDX-License-Identifier: Apache-2.0
// Command threads, a receive thread and a tick thread against a device whose replies come on
// time, late (after the timeout), never, or twice, with foreign frames between them. Every call
// must return a documented result, write its output exactly on success, and leave no trace: no
// write into a returned call's storage, no armed slot at the end. The run must also have delivered
// replies, and taken them: one that only timed out would prove little about the races it is here
// for. Only replies that reached the bus within their request's timeout count, as how many do
// depends on how often the scheduler holds the device's thread up.
//
// Each command thread and the receive thread get a core of their own (see soak/cores.hpp): as
// many command threads as fit beside the receive thread, up to three, so that two cores still
// race one command thread against the receive thread. On one core the two take turns whenever
// the sleeping tick thread wakes: slower, and still mostly deliveries.
#include <ZuGripperLib.h>

#include "soak/cores.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr uint16_t Modulus = 1000;  // the counter wraps every 1000 ticks: many times per run
constexpr auto TickPeriod = std::chrono::microseconds(50);
constexpr uint16_t TimeoutTicks = 20;  // 1 ms: a round trip between two busy cores takes microseconds
constexpr int MostCommandThreads = 3;
constexpr long Transactions = 120000;
// An emulator on a busy machine runs the same calls ten times slower or more: past this budget the
// command threads stop early, and the run still has to show as many calls as make it a stress run.
constexpr auto Budget = std::chrono::seconds(150);
constexpr long FewestTransactions = 5000;

std::atomic<uint16_t> tick{0};
uint16_t now() { return tick.load(std::memory_order_relaxed); }
uint16_t ticksSince(uint16_t start) { return static_cast<uint16_t>((now() + Modulus - start) % Modulus); }

struct Request {
    ServoFrame frame;
    uint16_t sentAt;
};
std::mutex requestsMutex;
std::deque<Request> requests;

int8_t ZU_CALL sendToDevice(ServoFrame f) {
    std::lock_guard<std::mutex> lock(requestsMutex);
    requests.push_back({f, now()});
    return 0;
}

// Writes a pattern over the stack region a call has just returned from, waits while late replies
// keep arriving, and reports whether anything wrote into it meanwhile.
__attribute__((noinline)) bool stackStaysQuiet() {
    volatile uint8_t region[2048];
    for (auto& b : region) b = 0xA5;
    const uint16_t start = now();
    while (ticksSince(start) < 2) {
    }
    for (auto& b : region) {
        if (b != 0xA5) return false;
    }
    return true;
}

struct Pending {
    ServoFrame frame;
    uint16_t dueTick;
    uint16_t sentAt;
    bool counts;  // a success meant to be on time: counted if it reaches the bus in time
};

TEST(Stress, ConcurrentCommandsAgainstAFlakyDeviceLeaveNoTrace) {
    const int cores = zutest::usableCores();
    const int commandThreads = zutest::commandThreadsFor(cores, MostCommandThreads);
    ServoBus bus{};
    bus.hookCapacity = static_cast<uint16_t>(commandThreads + 1);
    bus.listenCapacity = 2;
    ASSERT_EQ(ZuGripper_BusInit(&bus, sendToDevice, reinterpret_cast<uint16_t*>(&tick), Modulus), 0);
    ServoFrame listened{};
    listened.id = 0x7FF;
    listened.data[0] = 0x01;
    ASSERT_GE(ZuGripper_AddListen(&bus, &listened, nullptr), 0);

    std::atomic<bool> stop{false};
    zutest::SleepingTicker ticker(tick, Modulus, TickPeriod);

    // The device: the receive thread of the bus. answered counts the requests it answers with
    // success, once or twice, whose first answer reaches the bus within their timeout (a tick of
    // margin: the waiter read its start before it sent): the calls that should succeed.
    std::atomic<long> delivered{0}, answered{0};
    std::thread device([&] {
        std::mt19937 rng(12345);
        std::vector<Pending> pending;
        ServoFrame foreign{};
        foreign.id = 0x7FF;
        foreign.len = 2;
        foreign.data[0] = 0x01;
        while (!stop || !pending.empty()) {
            {
                std::lock_guard<std::mutex> lock(requestsMutex);
                while (!requests.empty()) {
                    const ServoFrame request = requests.front().frame;
                    const uint16_t sentAt = requests.front().sentAt;
                    requests.pop_front();
                    ServoFrame reply{};
                    reply.id = 0x100 + request.id;
                    reply.len = 4;
                    reply.data[0] = request.data[0];
                    reply.data[1] = 1;
                    reply.data[2] = static_cast<uint8_t>(request.id);
                    reply.data[3] = 0x5A;
                    if (rng() % 8 == 0) ZuCanServoLibRcvMsg(&bus, &foreign);  // another node spoke first
                    const unsigned fate = rng() % 100;
                    if (fate < 78) {
                        pending.push_back({reply, now(), sentAt, true});
                    } else if (fate < 83) {  // after the caller has given up
                        pending.push_back({reply, static_cast<uint16_t>((now() + TimeoutTicks + 5) % Modulus), sentAt, false});
                    } else if (fate < 90) {  // twice
                        pending.push_back({reply, now(), sentAt, true});
                        pending.push_back({reply, now(), sentAt, false});
                    } else if (fate < 95) {  // refused
                        reply.data[1] = 0;
                        pending.push_back({reply, now(), sentAt, false});
                    }  // else: never
                }
            }
            for (size_t i = 0; i < pending.size();) {
                const uint16_t late = static_cast<uint16_t>((now() + Modulus - pending[i].dueTick) % Modulus);
                if (late < Modulus / 2 || stop) {
                    if (pending[i].counts && ticksSince(pending[i].sentAt) + 1 < TimeoutTicks) ++answered;
                    ZuCanServoLibRcvMsg(&bus, &pending[i].frame);
                    ++delivered;
                    pending[i] = pending.back();
                    pending.pop_back();
                } else {
                    ++i;
                }
            }
        }
    });

    struct Counts {
        long done = 0, ok = 0, timedOut = 0, refused = 0, other = 0, outputBroken = 0, stackWritten = 0;
    };
    std::vector<Counts> counts(static_cast<size_t>(commandThreads));
    std::vector<std::thread> commanders;
    const auto start = std::chrono::steady_clock::now();
    for (int t = 0; t < commandThreads; ++t) {
        commanders.emplace_back([&, t] {
            Counts& c = counts[static_cast<size_t>(t)];
            const auto id = static_cast<uint8_t>(t + 1);
            const long mine = Transactions / commandThreads + (t < Transactions % commandThreads ? 1 : 0);
            for (long n = 0; n < mine; ++n, ++c.done) {
                if (n % 256 == 0 && std::chrono::steady_clock::now() - start > Budget) break;
                struct {
                    uint8_t before[16];
                    uint16_t value;
                    uint8_t after[16];
                } out;
                std::memset(&out, 0xC3, sizeof out);
                const ResultCode rc = ZuGripper_GetEncoderNow(&bus, id, &out.value, TimeoutTicks);
                const uint16_t untouched = 0xC3C3;
                switch (rc) {
                case ZU_RESULT_OK:
                    ++c.ok;
                    if (out.value != (0x5A00 | id)) ++c.outputBroken;
                    break;
                case ZU_RESULT_TIMEOUT: ++c.timedOut; break;
                case ZU_RESULT_REFUSED: ++c.refused; break;
                default: ++c.other; break;
                }
                if (rc != ZU_RESULT_OK && out.value != untouched) ++c.outputBroken;
                for (uint8_t b : out.before) c.outputBroken += b != 0xC3;
                for (uint8_t b : out.after) c.outputBroken += b != 0xC3;
                if (n % 64 == 0 && !stackStaysQuiet()) ++c.stackWritten;
            }
        });
    }
    for (auto& th : commanders) th.join();
    stop = true;
    device.join();
    ticker.stop();
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    Counts total;
    for (const Counts& c : counts) {
        total.done += c.done;
        total.ok += c.ok;
        total.timedOut += c.timedOut;
        total.refused += c.refused;
        total.other += c.other;
        total.outputBroken += c.outputBroken;
        total.stackWritten += c.stackWritten;
    }
    EXPECT_EQ(total.ok + total.timedOut + total.refused, total.done);
    EXPECT_GE(total.done, FewestTransactions) << "the run stopped at its time budget after too few calls";
    EXPECT_EQ(total.other, 0);
    EXPECT_EQ(total.outputBroken, 0);
    EXPECT_EQ(total.stackWritten, 0);
    EXPECT_GT(total.ok, 0);
    EXPECT_GT(total.timedOut, 0);
    EXPECT_GT(total.refused, 0);
    // A late or duplicated reply may complete the next call, so ok can exceed answered; fewer
    // than half means replies that came in time were lost.
    EXPECT_GT(answered.load(), 0) << "no reply reached the bus in time: the run exercised timeouts, not deliveries";
    EXPECT_GE(2 * total.ok, answered.load()) << "fewer than half of the replies that came in time were taken";
    for (uint16_t i = 0; i < bus.hookCapacity; ++i) EXPECT_EQ(bus.hooks[i].inUse, 0) << "slot " << i;
    std::printf("stress: %d command threads on %d cores, %.1f s, %ld calls: %ld ok of %ld that came in time (%.0f%%), %ld timed out, "
                "%ld refused, %ld frames delivered\n",
                commandThreads, cores, seconds, total.done, total.ok, answered.load(), 100.0 * total.ok / std::max(1L, answered.load()),
                total.timedOut, total.refused, delivered.load());
    ZuGripper_BusDeInit(&bus);
}

}  // namespace
