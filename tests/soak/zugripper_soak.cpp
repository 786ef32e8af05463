// SPDX-License-Identifier: Apache-2.0
// zugripper_soak: real command exports on several threads against a fake device on its own
// receive thread that drops, delays past the timeout, duplicates, refuses, corrupts the code or
// the identifier, and sends foreign frames, while a 16-bit tick counter wraps many times.
//
// Checks: every call returns a documented result; outputs are written exactly on result 0 (the
// device's reply content depends only on device and code, so a late or duplicated reply that a
// later call takes still carries the right value); no byte of a returned call's storage changes
// afterwards; sent = succeeded + timed out + failed; the hook table is empty at the end; and the
// run delivered replies: the device put some on the bus without a fault within the timeout of
// their request, and at least half as many calls succeeded. Only what reached the bus in time
// counts: how many do depends on how often the scheduler holds the device's thread up, which a
// test cannot decide.
//
// By default there are as many command threads as fit beside the receive thread on the cores
// this process may use (see cores.hpp), at most four; with two or more, two threads share a
// device so that their replies race. One tick is 50 us.
//
//   zugripper_soak [--transactions N] [--seed S] [--threads T] [--timeout TICKS]
//                  [--drop P] [--late P] [--duplicate P] [--refuse P] [--corrupt-code P]
//                  [--corrupt-id P] [--foreign P]            (P: percent of requests, 0..100)
#include <ZuGripperLib.h>

#include "cores.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Options {
    long transactions = 100000;
    uint64_t seed = 1;
    int threads = 0;  // 0: from the cores
    uint16_t timeout = 20;
    int drop = 2, late = 2, duplicate = 5, refuse = 5, corruptCode = 1, corruptId = 1, foreign = 10;
};

constexpr uint16_t Modulus = 997;  // odd on purpose: wraps at a value no power of two hides
constexpr auto TickPeriod = std::chrono::microseconds(50);
constexpr int MostThreads = 4;
std::atomic<uint16_t> tick{0};
uint16_t now() { return tick.load(std::memory_order_relaxed); }
uint16_t ticksSince(uint16_t at) { return static_cast<uint16_t>((now() + Modulus - at) % Modulus); }

struct Request {
    ServoFrame frame;
    uint16_t sentAt;
};
std::mutex requestsMutex;
std::deque<Request> requests;
std::atomic<long> sent{0};

int8_t ZU_CALL sendToDevice(ServoFrame f) {
    sent.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(requestsMutex);
    requests.push_back({f, now()});
    return 0;
}

// The reply content is a function of the device and the code alone.
uint8_t contentByte(uint32_t device, uint8_t code, int i) { return static_cast<uint8_t>(device * 31 + code * 7 + i * 13 + 1); }

ServoFrame replyFor(const ServoFrame& request) {
    ServoFrame r{};
    r.id = 0x100 + request.id;
    r.data[0] = request.data[0];
    for (int i = 1; i < 24; ++i) r.data[i] = contentByte(request.id, request.data[0], i);
    r.data[1] = 1;  // success flag, or status bits for a motion reply
    switch (request.data[0]) {
    case ZU_CODE_ENCODER_NOW: r.len = 4; break;
    case ZU_CODE_GET_POSITION_PID: r.len = 8; break;
    case ZU_CODE_GET_COMM_MODE: r.len = 6; break;
    case ZU_CODE_MOTION: r.len = 24; break;
    case ZU_CODE_GET_CALIBRATION_POLYNOMIAL: r.len = 8; break;
    default: r.len = 2; break;
    }
    return r;
}

struct Pending {
    ServoFrame frame;
    uint16_t due;
    uint16_t sentAt;
    bool counts;  // a reply without a fault, not meant to be late: counted if it reaches the bus in time
};

bool due(const Pending& p) {
    return static_cast<uint16_t>((now() + Modulus - p.due) % Modulus) < Modulus / 2;
}

// One command of the mix: calls the export with guarded outputs, returns its result and whether
// its outputs are right for that result.
struct Outcome {
    ResultCode rc;
    bool outputsRight;
};

template <class T>
struct Guarded {
    uint8_t front[16];
    T value;
    uint8_t back[16];
    Guarded() { std::memset(this, 0xC3, sizeof *this); }
    bool guards() const {
        for (uint8_t b : front) {
            if (b != 0xC3) return false;
        }
        for (uint8_t b : back) {
            if (b != 0xC3) return false;
        }
        return true;
    }
    bool untouched() const {
        const auto* p = reinterpret_cast<const uint8_t*>(&value);
        for (size_t i = 0; i < sizeof value; ++i) {
            if (p[i] != 0xC3) return false;
        }
        return true;
    }
};

template <class T, class Expect>
bool judge(ResultCode rc, const Guarded<T>& out, Expect expect) {
    if (!out.guards()) return false;
    return rc == ZU_RESULT_OK ? expect(out.value) : out.untouched();
}

Outcome runOne(ServoBus* bus, uint8_t id, int kind, uint16_t timeout) {
    auto b = [id](uint8_t code, int i) { return contentByte(id, code, i); };
    switch (kind) {
    case 0: {
        Guarded<uint16_t> out;
        const ResultCode rc = ZuGripper_GetEncoderNow(bus, id, &out.value, timeout);
        return {rc, judge(rc, out, [&](uint16_t v) { return v == (b(0xAB, 2) | b(0xAB, 3) << 8); })};
    }
    case 1: {
        Guarded<PidGains> out;
        const ResultCode rc = ZuGripper_GetMotorPositionPid(bus, id, &out.value, timeout);
        return {rc, judge(rc, out, [&](const PidGains& g) {
                    return g.kp == (b(0xA1, 2) | b(0xA1, 3) << 8) && g.kd == (b(0xA1, 6) | b(0xA1, 7) << 8);
                })};
    }
    case 2: {
        Guarded<CommMode> out;
        const ResultCode rc = ZuGripper_GetCommMode(bus, id, &out.value, timeout);
        return {rc, judge(rc, out, [&](const CommMode& m) { return m.bytes[0] == b(0xC2, 2) && m.bytes[3] == b(0xC2, 5); })};
    }
    case 3: {
        const MotionCommand command{1, 0x1234, 0x0050, 0x00C8};
        Guarded<MotionStatus> out;
        const ResultCode rc = ZuGripper_MotionControl(bus, id, &command, &out.value, timeout);
        return {rc, judge(rc, out, [&](const MotionStatus& s) {
                    return s.code == 0xCF && s.extra[15] == b(0xCF, 23) && s.value3 == static_cast<int16_t>(b(0xCF, 6) | b(0xCF, 7) << 8);
                })};
    }
    default: {
        Guarded<float> coefficient;
        Guarded<uint8_t> second, trailer;
        const ResultCode rc = ZuGripper_GetCalibrationPolynomial(bus, id, 1, &second.value, &coefficient.value, &trailer.value,
                                                                 timeout);
        const bool right = judge(rc, second, [&](uint8_t v) { return v == b(0xB4, 2); }) &&
                           judge(rc, trailer, [&](uint8_t v) { return v == b(0xB4, 7); }) &&
                           judge(rc, coefficient, [&](float f) {
                               uint32_t bits;
                               std::memcpy(&bits, &f, 4);
                               return bits == (uint32_t{b(0xB4, 3)} | uint32_t{b(0xB4, 4)} << 8 | uint32_t{b(0xB4, 5)} << 16 |
                                               uint32_t{b(0xB4, 6)} << 24);
                           });
        return {rc, right};
    }
    }
}

// Covers the stack region a call has just returned from and reports whether anything wrote into
// it while late replies kept arriving.
__attribute__((noinline)) bool stackStaysQuiet() {
    volatile uint8_t region[2048];
    for (auto& x : region) x = 0xA5;
    const uint16_t start = now();
    while (static_cast<uint16_t>((now() + Modulus - start) % Modulus) < 2) {
    }
    for (auto& x : region) {
        if (x != 0xA5) return false;
    }
    return true;
}

long number(const char* s) { return std::strtol(s, nullptr, 10); }

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::printf("usage: zugripper_soak [--transactions N] [--seed S] [--threads T] [--timeout TICKS]\n"
                        "       [--drop P] [--late P] [--duplicate P] [--refuse P] [--corrupt-code P] [--corrupt-id P]\n"
                        "       [--foreign P]   (P in percent)\n");
            std::exit(0);
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "zugripper_soak: %s needs a value\n", a.c_str());
            std::exit(2);
        }
        const char* v = argv[++i];
        if (a == "--transactions") o.transactions = number(v);
        else if (a == "--seed") o.seed = static_cast<uint64_t>(number(v));
        else if (a == "--threads") o.threads = static_cast<int>(number(v));
        else if (a == "--timeout") o.timeout = static_cast<uint16_t>(number(v));
        else if (a == "--drop") o.drop = static_cast<int>(number(v));
        else if (a == "--late") o.late = static_cast<int>(number(v));
        else if (a == "--duplicate") o.duplicate = static_cast<int>(number(v));
        else if (a == "--refuse") o.refuse = static_cast<int>(number(v));
        else if (a == "--corrupt-code") o.corruptCode = static_cast<int>(number(v));
        else if (a == "--corrupt-id") o.corruptId = static_cast<int>(number(v));
        else if (a == "--foreign") o.foreign = static_cast<int>(number(v));
        else {
            std::fprintf(stderr, "zugripper_soak: unknown option %s\n", a.c_str());
            std::exit(2);
        }
    }
    if (o.threads < 0 || o.threads > 32 || o.transactions < 1 || o.timeout < 1) {
        std::fprintf(stderr, "zugripper_soak: threads 1..32 (0: from the cores), transactions and timeout at least 1\n");
        std::exit(2);
    }
    if (o.threads == 0) o.threads = zutest::commandThreadsFor(zutest::usableCores(), MostThreads);
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    ServoBus bus{};
    bus.hookCapacity = static_cast<uint16_t>(o.threads + 1);
    bus.listenCapacity = 2;
    if (ZuGripper_BusInit(&bus, sendToDevice, reinterpret_cast<uint16_t*>(&tick), Modulus) != 0) return 3;

    const int cores = zutest::usableCores();
    if (o.threads + 1 > cores) {
        std::fprintf(stderr, "zugripper_soak: %d command threads and the receive thread on %d cores: a reply may wait "
                             "for the scheduler to switch threads\n", o.threads, cores);
    }
    std::atomic<bool> stop{false};
    zutest::SleepingTicker ticker(tick, Modulus, TickPeriod);

    // answered: replies without a fault that reached the bus within their request's timeout (a
    // tick of margin, as the waiter read its start before it sent), the calls that should succeed.
    std::atomic<long> answered{0};
    std::thread device([&] {
        std::mt19937_64 rng(o.seed);
        auto roll = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };
        std::vector<Pending> pending;
        ServoFrame foreign{};
        foreign.id = 0x7E0;
        foreign.len = 3;
        foreign.data[0] = 0xAB;
        while (!stop || !pending.empty()) {
            {
                std::lock_guard<std::mutex> lock(requestsMutex);
                while (!requests.empty()) {
                    ServoFrame r = replyFor(requests.front().frame);
                    const uint16_t sentAt = requests.front().sentAt;
                    requests.pop_front();
                    if (roll(o.foreign)) ZuCanServoLibRcvMsg(&bus, &foreign);  // another node spoke first
                    if (roll(o.drop)) continue;
                    bool faulted = false;
                    if (roll(o.refuse) && r.data[0] != ZU_CODE_MOTION) {
                        r.data[1] = 0;
                        faulted = true;
                    }
                    if (roll(o.corruptCode)) {
                        r.data[0] ^= 0x40;
                        faulted = true;
                    }
                    // Into an identifier nobody waits for: one that named another waiting device
                    // would be that device's reply as far as any receiver can tell.
                    if (roll(o.corruptId)) {
                        r.id ^= 0x40;
                        faulted = true;
                    }
                    const bool late = roll(o.late);
                    const auto at = static_cast<uint16_t>(late ? (now() + o.timeout + 3) % Modulus : now());
                    pending.push_back({r, at, sentAt, !faulted && !late});
                    if (roll(o.duplicate)) pending.push_back({r, at, sentAt, false});
                }
            }
            for (size_t i = 0; i < pending.size();) {
                if (due(pending[i]) || stop) {
                    if (pending[i].counts && ticksSince(pending[i].sentAt) + 1 < o.timeout) {
                        answered.fetch_add(1, std::memory_order_relaxed);
                    }
                    ZuCanServoLibRcvMsg(&bus, &pending[i].frame);
                    pending[i] = pending.back();
                    pending.pop_back();
                } else {
                    ++i;
                }
            }
        }
    });

    struct Counts {
        long succeeded = 0, timedOut = 0, failed = 0, undocumented = 0, wrongOutputs = 0, stackWrites = 0;
    };
    std::vector<Counts> counts(static_cast<size_t>(o.threads));
    std::vector<std::thread> commanders;
    for (int t = 0; t < o.threads; ++t) {
        commanders.emplace_back([&, t] {
            Counts& c = counts[static_cast<size_t>(t)];
            std::mt19937 rng(static_cast<uint32_t>(o.seed) + static_cast<uint32_t>(t));
            // One device fewer than threads: the first and the last thread share one, so their
            // replies race.
            const auto id = static_cast<uint8_t>(t % std::max(1, o.threads - 1) + 1);
            const long mine = o.transactions / o.threads + (t < o.transactions % o.threads ? 1 : 0);
            for (long n = 0; n < mine; ++n) {
                const Outcome out = runOne(&bus, id, static_cast<int>(rng() % 5), o.timeout);
                switch (out.rc) {
                case ZU_RESULT_OK: ++c.succeeded; break;
                case ZU_RESULT_TIMEOUT: ++c.timedOut; break;
                case ZU_RESULT_REFUSED: ++c.failed; break;
                default: ++c.undocumented; break;
                }
                if (!out.outputsRight) ++c.wrongOutputs;
                if (n % 128 == 0 && !stackStaysQuiet()) ++c.stackWrites;
            }
        });
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto& th : commanders) th.join();
    stop = true;
    device.join();
    ticker.stop();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    Counts total;
    for (const Counts& c : counts) {
        total.succeeded += c.succeeded;
        total.timedOut += c.timedOut;
        total.failed += c.failed;
        total.undocumented += c.undocumented;
        total.wrongOutputs += c.wrongOutputs;
        total.stackWrites += c.stackWrites;
    }
    int armed = 0;
    for (uint16_t i = 0; i < bus.hookCapacity; ++i) armed += bus.hooks[i].inUse != 0;
    ZuGripper_BusDeInit(&bus);

    const long calls = total.succeeded + total.timedOut + total.failed + total.undocumented;
    // A late or duplicated reply may complete a later call, so succeeded can exceed answered.
    const bool delivered = answered.load() > 0 && 2 * total.succeeded >= answered.load();
    const bool ok = total.undocumented == 0 && total.wrongOutputs == 0 && total.stackWrites == 0 && armed == 0 &&
                    sent.load() == calls && sent.load() == total.succeeded + total.timedOut + total.failed && delivered;
    std::printf("soak %s: sent %ld = succeeded %ld + timed out %ld + failed %ld; answered in time %ld (succeeded %.0f%% "
                "of it); undocumented %ld, wrong outputs %ld, late stack writes %ld, armed hooks %d (threads %d on %d "
                "cores, seed %llu, %.1f s)\n",
                ok ? "passed" : "FAILED", sent.load(), total.succeeded, total.timedOut, total.failed, answered.load(),
                100.0 * static_cast<double>(total.succeeded) / static_cast<double>(std::max(1L, answered.load())),
                total.undocumented, total.wrongOutputs, total.stackWrites, armed, o.threads, cores,
                static_cast<unsigned long long>(o.seed), seconds);
    if (!delivered) {
        std::printf("soak: %s\n", answered.load() == 0 ? "no reply reached the bus in time: the run tested timeouts, not deliveries"
                                                       : "fewer than half of the replies that came in time were taken");
    }
    return ok ? 0 : 1;
}
