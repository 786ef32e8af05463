// SPDX-License-Identifier: Apache-2.0
// Putting virtual grippers behind a ServoBus: the threaded loopback and the synchronous link.
#include "zugripper_sim.hpp"

#include <send_functions.hpp>

#include <algorithm>
#include <atomic>
#include <utility>

namespace zusim {

// The send function has no context argument: each live link takes a function of its own.
struct LinkAccess {
    // The owner must be the same pointer that was given to claim(): it travels as void* and is
    // cast straight back, so a pointer to another type would not be noticed.
    static int8_t loopback(void* owner, const ServoFrame& f) { return static_cast<Loopback*>(owner)->onSend(f); }
    static int8_t sync(void* owner, const ServoFrame& f) { return static_cast<SyncLink*>(owner)->onSend(f); }
};

namespace {

using SendFunctions = zu::wire::SendFunctionPool<LinkAccess, kMaxLinks>;

// Scans the whole hook table and counts only the value 1 as armed; any other value is passed over.
// SyncLink::onSend uses it to tell whether a wait is still open once the replies have been fed.
bool hookArmed(const ServoBus& bus) {
    for (uint16_t i = 0; i < bus.hookCapacity; ++i) {
        if (std::atomic_ref<uint8_t>(bus.hooks[i].inUse).load(std::memory_order_acquire) == 1) return true;
    }
    return false;
}

}  // namespace

// ---- Loopback ------------------------------------------------------------------------------------------

Loopback::Loopback(VirtualGripper& device, Options options) : devices_{&device}, opt_(options) {}

Loopback::~Loopback() { stop(); }

void Loopback::attach(VirtualGripper& device) { devices_.push_back(&device); }

void Loopback::setTap(Tap tap) { tap_ = std::move(tap); }

// Returns false when already running, when no send function is left to claim, or when the bus
// refuses to initialise; in the last case the claimed function goes back to the pool.
bool Loopback::start() {
    if (running_) return false;
    send_ = SendFunctions::claim(this, &LinkAccess::loopback);
    if (!send_) return false;
    bus_ = ServoBus{};
    bus_.hookCapacity = opt_.bus.hookCapacity;
    bus_.listenCapacity = opt_.bus.listenCapacity;
    counter_ = 0;
    if (ZuGripper_BusInit(&bus_, send_, &counter_, opt_.bus.tickModulus) != ZU_RESULT_OK) {
        SendFunctions::release(send_);
        send_ = nullptr;
        return false;
    }
    {
        // Must precede the threads: a stopping_ left true by an earlier stop() would end both
        // loops at once, and old queued frames would reach the new bus.
        std::lock_guard<std::mutex> lock(queueMutex_);
        stopping_ = false;
        queue_.clear();
    }
    running_ = true;
    rxThread_ = std::thread([this] { receiveLoop(); });
    // With a zero period there is no tick thread, and device time moves only through advance().
    if (opt_.tickPeriod.count() > 0) tickThread_ = std::thread([this] { tickLoop(); });
    return true;
}

// Must not run on the receive or tick thread, for instance from the tap, because a thread cannot
// join itself.
void Loopback::stop() {
    if (!running_) return;
    {
        // Set under the mutex so that a loop cannot test stopping_, miss the notification and then
        // sleep on.
        std::lock_guard<std::mutex> lock(queueMutex_);
        stopping_ = true;
    }
    queueCv_.notify_all();
    tickCv_.notify_all();
    if (tickThread_.joinable()) tickThread_.join();
    if (rxThread_.joinable()) rxThread_.join();
    // Only after both joins, since the receive thread hands frames to bus_ until it ends.
    ZuGripper_BusDeInit(&bus_);
    SendFunctions::release(send_);
    send_ = nullptr;
    running_ = false;
}

uint16_t Loopback::ticks() const {
    return std::atomic_ref<uint16_t>(const_cast<uint16_t&>(counter_)).load(std::memory_order_acquire);
}

// Runs on the sender's thread and only queues the replies; the receive thread delivers them later.
int8_t Loopback::onSend(const ServoFrame& f) {
    const ServoFrame wire = zu::wire::padToCanFd(f);
    if (tap_) tap_(Direction::Sent, wire);
    // Queued under the device lock, so that frames enter the queue in the order the devices sent
    // them, whichever thread (command or tick) they came from.
    std::lock_guard<std::mutex> lock(deviceMutex_);
    for (VirtualGripper* d : devices_) enqueue(d->handle(wire));
    return 0;
}

void Loopback::enqueue(const std::vector<ServoFrame>& frames) {
    if (frames.empty()) return;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        for (const ServoFrame& f : frames) queue_.push_back(zu::wire::padToCanFd(f));
    }
    queueCv_.notify_one();
}

void Loopback::tickOnce(uint32_t n) {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    // Frames are queued before the counter moves, so whoever sees the new tick finds its frames
    // already in the queue. With modulus 1000, counter 998 and n = 5, the counter becomes 3.
    for (VirtualGripper* d : devices_) enqueue(d->advance(n));
    std::atomic_ref<uint16_t> counter(counter_);
    const uint32_t next = (uint32_t{counter.load(std::memory_order_relaxed)} + n) % opt_.bus.tickModulus;
    counter.store(static_cast<uint16_t>(next), std::memory_order_release);
}

void Loopback::advance(uint32_t ticks) {
    if (running_ && ticks > 0) tickOnce(ticks);
}

// The function runs under the device lock, which is not recursive: calling advance() or sending on
// this link from inside it would deadlock.
void Loopback::withDevices(const std::function<void(VirtualGripper&)>& fn) {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    for (VirtualGripper* d : devices_) fn(*d);
}

void Loopback::tickLoop() {
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::duration_cast<Clock::duration>(opt_.tickPeriod);
    auto next = Clock::now() + period;
    std::unique_lock<std::mutex> lock(queueMutex_);
    while (!stopping_) {
        if (tickCv_.wait_until(lock, next, [this] { return stopping_; })) break;
        // A tick thread that was held up catches up in one step instead of drifting.
        uint32_t due = 0;
        const auto now = Clock::now();
        // With a 1 ms period and a wake-up 3.5 ms after the deadline, due becomes 4 and next lies
        // 0.5 ms ahead.
        while (next <= now) {
            next += period;
            ++due;
        }
        // enqueue() takes this mutex again inside tickOnce(), so it has to be free here.
        lock.unlock();
        if (due) tickOnce(due);
        lock.lock();
    }
}

void Loopback::receiveLoop() {
    std::unique_lock<std::mutex> lock(queueMutex_);
    for (;;) {
        queueCv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        // Stopping wins over waiting frames, which are dropped undelivered.
        if (stopping_) return;
        ServoFrame frame = queue_.front();
        queue_.pop_front();
        lock.unlock();
        if (tap_) tap_(Direction::Received, frame);
        ZuCanServoLibRcvMsg(&bus_, &frame);
        lock.lock();
    }
}

// ---- SyncLink ------------------------------------------------------------------------------------------

SyncLink::SyncLink(VirtualGripper& device, BusOptions options) : devices_{&device} {
    device.setMultiFrame(false);
    send_ = SendFunctions::claim(this, &LinkAccess::sync);
    // A constructor cannot report failure; a null send_ marks the dead link, and advance() and the
    // destructor then do nothing.
    if (!send_) return;
    bus_.hookCapacity = options.hookCapacity;
    bus_.listenCapacity = options.listenCapacity;
    if (ZuGripper_BusInit(&bus_, send_, &counter_, options.tickModulus) != ZU_RESULT_OK) {
        SendFunctions::release(send_);
        send_ = nullptr;
    }
}

SyncLink::~SyncLink() {
    if (!send_) return;
    ZuGripper_BusDeInit(&bus_);
    SendFunctions::release(send_);
}

void SyncLink::attach(VirtualGripper& device) {
    device.setMultiFrame(false);
    devices_.push_back(&device);
}

void SyncLink::setTap(Tap tap) { tap_ = std::move(tap); }

void SyncLink::feed(const std::vector<ServoFrame>& frames) {
    for (const ServoFrame& sent : frames) {
        const ServoFrame f = zu::wire::padToCanFd(sent);
        if (tap_) tap_(Direction::Received, f);
        ZuCanServoLibRcvMsg(&bus_, &f);
    }
}

// Replies reach the library before the send call returns. If a hook is still armed, the counter
// jumps modulus - 1 ticks: with modulus 1000 it goes from 5 to 4, a distance of 999.
int8_t SyncLink::onSend(const ServoFrame& f) {
    const ServoFrame wire = zu::wire::padToCanFd(f);
    if (tap_) tap_(Direction::Sent, wire);
    for (VirtualGripper* d : devices_) feed(d->handle(wire));
    // Whatever still waits waits for a frame that will not come from inside this call: the longest
    // distance the counter can show ends the wait at its first pass.
    if (hookArmed(bus_)) counter_ = static_cast<uint16_t>((uint32_t{counter_} + bus_.tickModulus - 1) % bus_.tickModulus);
    return 0;
}

void SyncLink::advance(uint32_t ticks) {
    if (!send_) return;
    // One tick at a time, so that each frame is delivered while the counter shows the tick it
    // belongs to.
    for (uint32_t t = 0; t < ticks; ++t) {
        counter_ = static_cast<uint16_t>((uint32_t{counter_} + 1) % bus_.tickModulus);
        for (VirtualGripper* d : devices_) feed(d->advance(1));
    }
}

}  // namespace zusim
