// SPDX-License-Identifier: Apache-2.0
// BM_AtomicPingPong and BM_TransactRoundTrip: a request and its reply between two pinned threads.
//
// Both share the device side: the request is published in a mailbox (frame, then a release store
// of its sequence number), and a responder thread on the other core busy-polls that number, copies
// the request out and builds the same reply from it. They differ only in how the reply travels back:
//
//   ping-pong   the responder writes the reply into the mailbox and bumps the number; the
//               benchmark thread polls it. Two threads handing a 72-byte frame back and forth
//               through one release/acquire flag, and nothing else.
//   transact    the benchmark thread calls ZuGripper_GetEncoderNow, whose send function publishes
//               the request; the responder hands the reply to the receive entry, which lands it in
//               the waiting command's reply storage.
//
// The ratio of the two is what the library adds to the cost of moving the frames between cores.
// On a virtual machine that cost depends on where the host places the two cores at the moment, so
// BM_RoundTripPaired alternates blocks of 64 of each on the same two threads and reports both and
// their ratio: the pairing makes the ratio independent of that placement. Every figure is timed in
// batches of 64 round trips by the same clock (batch_clock.hpp).
#include "batch_clock.hpp"
#include "benches.hpp"
#include "cores.hpp"

#include <ZuGripperLib.h>
#include <benchmark/benchmark.h>
#include <protocol_table.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

namespace zubench {

namespace {

constexpr uint8_t Device = 5;
constexpr uint16_t Modulus = zu::protocol::kTickModulus;
constexpr uint16_t Timeout = 30000;  // the tick counter stands still here: no call ever times out
constexpr int Batch = 64;            // round trips per timed batch
constexpr uint16_t Count = 0x1234;   // what the device answers

struct alignas(64) Mailbox {
    std::atomic<uint32_t> seq{0};
    // Both written before a release of seq and read after its acquire.
    bool stop = false;
    bool viaLibrary = false;  // answer through the receive entry, else back into the mailbox
    ServoFrame frame{};
};

// Returns the sequence number it stored: the responder may move it on again at once.
uint32_t publish(Mailbox& box, const ServoFrame& frame) {
    box.frame = frame;
    const uint32_t seq = box.seq.load(std::memory_order_relaxed) + 1;
    box.seq.store(seq, std::memory_order_release);
    return seq;
}

// The responder's wait, the same in every benchmark: spin until seq moves past seen.
uint32_t awaitChange(const Mailbox& box, uint32_t seen) {
    uint32_t now;
    while ((now = box.seq.load(std::memory_order_acquire)) == seen) {
    }
    return now;
}

// The device's answer to an encoder-count request: from 0x100 + id, code echoed, flag, count.
ServoFrame replyTo(const ServoFrame& request) {
    ServoFrame reply{};
    reply.id = request.id + ZU_REPLY_ID_OFFSET;
    reply.len = 4;
    reply.data[0] = request.data[0];
    reply.data[1] = 0x01;
    reply.data[2] = static_cast<uint8_t>(Count);
    reply.data[3] = static_cast<uint8_t>(Count >> 8);
    return reply;
}

// The device side, on the responder core.
class Responder {
public:
    Responder(Mailbox& box, ServoBus& bus) : box_(box), bus_(bus) {
        thread_ = std::thread([this] { run(); });
        while (!started_.load(std::memory_order_acquire)) {
        }
    }
    ~Responder() {
        box_.stop = true;
        publish(box_, box_.frame);
        thread_.join();
    }
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    bool pinned() const { return pinned_; }

private:
    void run() {
        pinned_ = pinThisThread(benchCores().responder);
        uint32_t seen = box_.seq.load(std::memory_order_relaxed);
        started_.store(true, std::memory_order_release);
        for (;;) {
            seen = awaitChange(box_, seen);
            if (box_.stop) return;
            const ServoFrame reply = replyTo(box_.frame);
            if (box_.viaLibrary) {
                ZuCanServoLibRcvMsg(&bus_, &reply);
            } else {
                box_.frame = reply;
                box_.seq.store(++seen, std::memory_order_release);
            }
        }
    }

    Mailbox& box_;
    ServoBus& bus_;
    bool pinned_ = false;
    std::atomic<bool> started_{false};
    std::thread thread_;
};

Mailbox* requests = nullptr;  // where the send function publishes; the send function has no context

int8_t ZU_CALL publishRequest(ServoFrame frame) {
    publish(*requests, frame);
    return 0;
}

// A bus whose send function publishes in the mailbox, and the responder serving both.
class RoundTrips {
public:
    RoundTrips() {
        requests = &box_;
        bus_.hookCapacity = 1;  // one command thread
        ready_ = ZuGripper_BusInit(&bus_, publishRequest, &tick_, Modulus) == ZU_RESULT_OK;
        request_.id = Device;
        request_.len = 1;
        request_.data[0] = ZU_CODE_ENCODER_NOW;
        responder_ = std::make_unique<Responder>(box_, bus_);
    }
    ~RoundTrips() {
        responder_.reset();
        ZuGripper_BusDeInit(&bus_);
        requests = nullptr;
    }
    RoundTrips(const RoundTrips&) = delete;
    RoundTrips& operator=(const RoundTrips&) = delete;

    bool ready() const { return ready_; }
    bool pinned() const { return responder_->pinned(); }

    // One round trip each way; true when the count came back.
    bool pingPong() {
        box_.viaLibrary = false;
        awaitChange(box_, publish(box_, request_));
        uint16_t value = static_cast<uint16_t>(box_.frame.data[2] | box_.frame.data[3] << 8);
        benchmark::DoNotOptimize(value);
        return value == Count;
    }
    bool transact() {
        box_.viaLibrary = true;
        uint16_t value = 0;
        const ResultCode rc = ZuGripper_GetEncoderNow(&bus_, Device, &value, Timeout);
        benchmark::DoNotOptimize(value);
        return rc == ZU_RESULT_OK && value == Count;
    }

private:
    Mailbox box_;
    ServoBus bus_{};
    uint16_t tick_ = 0;
    bool ready_ = false;
    ServoFrame request_{};
    std::unique_ptr<Responder> responder_;
};

bool setUp(benchmark::State& state, const RoundTrips& trips) {
    if (!trips.ready()) {
        state.SkipWithError("bus set-up failed");
        return false;
    }
    if (!trips.pinned()) state.SetLabel("responder NOT pinned");
    return true;
}

template <class RoundTrip>
void timeRoundTrips(benchmark::State& state, RoundTrip roundTrip) {
    uint32_t failures = 0;
    BatchClock clock;
    int inBatch = 0;
    for (auto _ : state) {
        if (inBatch == 0) clock.start();
        failures += !roundTrip();
        if (++inBatch == Batch) {
            clock.stop(state, Batch);
            inBatch = 0;
        }
    }
    if (inBatch != 0) clock.stop(state, inBatch);
    clock.report(state);
    if (failures != 0) state.SkipWithError("a round trip did not bring the count back");
    state.SetItemsProcessed(state.iterations());
}

void BM_AtomicPingPong(benchmark::State& state) {
    RoundTrips trips;
    if (setUp(state, trips)) timeRoundTrips(state, [&trips] { return trips.pingPong(); });
}

void BM_TransactRoundTrip(benchmark::State& state) {
    RoundTrips trips;
    if (setUp(state, trips)) timeRoundTrips(state, [&trips] { return trips.transact(); });
}

// Iterations alternate between blocks of 64 ping-pongs and 64 transactions; Time is their mean,
// the counters give each and the ratio.
void BM_RoundTripPaired(benchmark::State& state) {
    RoundTrips trips;
    if (!setUp(state, trips)) return;
    uint32_t failures = 0;
    BatchClock ping;
    BatchClock transact;
    int inBlock = 0;
    bool viaLibrary = false;
    for (auto _ : state) {
        BatchClock& clock = viaLibrary ? transact : ping;
        if (inBlock == 0) clock.start();
        failures += !(viaLibrary ? trips.transact() : trips.pingPong());
        if (++inBlock == Batch) {
            clock.stop(state, Batch);
            inBlock = 0;
            viaLibrary = !viaLibrary;
        }
    }
    if (inBlock != 0) (viaLibrary ? transact : ping).stop(state, inBlock);
    if (failures != 0) state.SkipWithError("a round trip did not bring the count back");
    state.counters["pingpong_ns"] = ping.meanSeconds() * 1e9;
    state.counters["transact_ns"] = transact.meanSeconds() * 1e9;
    state.counters["ratio"] = ping.meanSeconds() > 0 ? transact.meanSeconds() / ping.meanSeconds() : 0.0;
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

void registerRoundTrips() {
    withMin(benchmark::RegisterBenchmark("BM_AtomicPingPong", BM_AtomicPingPong)->UseManualTime());
    withMin(benchmark::RegisterBenchmark("BM_TransactRoundTrip", BM_TransactRoundTrip)->UseManualTime());
    withMin(benchmark::RegisterBenchmark("BM_RoundTripPaired", BM_RoundTripPaired)->UseManualTime());
}

}  // namespace zubench
