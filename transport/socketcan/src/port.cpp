// SPDX-License-Identifier: Apache-2.0
// The port: a ServoBus driven over one Socket, with its receive thread and its tick source.
#include "zugripper_socketcan.hpp"

#include <protocol_table.hpp>
#include <send_functions.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace zucan {
namespace {

using zu::protocol::kTickModulus;
// Once the interface is dead the counter moves this far per millisecond, so that every wait in
// progress sees its timeout pass within a few tens of ms instead of the whole timeout.
constexpr uint16_t kDeadStep = 1009;

// The library's send function carries no context: each open port takes a function of its own.
using SendFunctions = zu::wire::SendFunctionPool<Port, Port::kMaxOpen>;

}  // namespace

struct PortAccess {
    static int8_t send(void* port, const ServoFrame& frame) { return static_cast<Port*>(port)->onSend(frame); }
};

Port::Port(std::unique_ptr<Socket> socket, const Options& options)
    : socket_(std::move(socket)),
      hookCapacity_(options.hookCapacity),
      listenCapacity_(options.listenCapacity),
      devices_(options.devices),
      admitAll_(options.devices.empty()),
      retryMs_(options.sendRetryMs) {}

std::unique_ptr<Port> Port::open(const Options& options, std::string& error) {
    auto socket = Socket::open(options.iface, error);
    if (!socket) return nullptr;
    std::unique_ptr<Port> port(new Port(std::move(socket), options));
    if (!port->start(error)) return nullptr;
    return port;
}

bool Port::applyFilter(std::string& error) {
    std::vector<uint32_t> ids;
    if (!admitAll_)
        for (uint8_t d : devices_) ids.push_back(ZU_REPLY_ID_OFFSET + d);
    return socket_->setFilter(ids, error);
}

bool Port::start(std::string& error) {
    {
        std::lock_guard lock(filterMutex_);
        if (!applyFilter(error)) return false;
    }
    send_ = SendFunctions::claim(this, &PortAccess::send);
    if (!send_) {
        error = "all " + std::to_string(kMaxOpen) + " ports this process can open are open: close one before opening " +
                socket_->iface();
        return false;
    }
    origin_ = std::chrono::steady_clock::now();
    bus_ = ServoBus{};
    bus_.hookCapacity = hookCapacity_;
    bus_.listenCapacity = listenCapacity_;
    if (ZuGripper_BusInit(&bus_, send_, &tick_, kTickModulus) != ZU_RESULT_OK) {
        error = "the library could not set up the bus handle";
        SendFunctions::release(send_);
        send_ = nullptr;
        return false;
    }
    running_ = true;
    ticker_ = std::thread([this] { tickLoop(); });
    receiver_ = std::thread([this] { receiveLoop(); });
    return true;
}

Port::~Port() { close(); }

void Port::close() {
    if (!send_) return;
    running_ = false;
    if (receiver_.joinable()) receiver_.join();
    if (ticker_.joinable()) ticker_.join();
    ZuGripper_BusDeInit(&bus_);
    SendFunctions::release(send_);
    send_ = nullptr;
}

bool Port::admit(uint8_t device) {
    std::lock_guard lock(filterMutex_);
    if (admitAll_ || std::find(devices_.begin(), devices_.end(), device) != devices_.end()) return true;
    devices_.push_back(device);
    std::string error;
    if (applyFilter(error)) return true;
    fail(error);
    return false;
}

void Port::setTap(Tap tap) {
    std::lock_guard lock(tapMutex_);
    tap_ = std::move(tap);
}

Counts Port::counts() const {
    std::lock_guard lock(stateMutex_);
    return counts_;
}

std::string Port::lastError() const {
    std::lock_guard lock(stateMutex_);
    return lastError_;
}

void Port::fail(const std::string& message) {
    std::lock_guard lock(stateMutex_);
    lastError_ = message;
}

int64_t Port::wallMicros() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::microseconds>(now).count();
}

// The counter is the time since the port opened, so that a tick thread that did not run for a
// while catches up at once instead of losing the ticks it slept through. Called from the tick
// thread and, so that a command starts from a fresh value, from every send and receive.
void Port::refreshTick() {
    std::lock_guard lock(tickMutex_);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - origin_);
    const auto value = static_cast<uint16_t>((static_cast<uint64_t>(ms.count()) + deadOffset_) % kTickModulus);
    __atomic_store_n(&tick_, value, __ATOMIC_RELEASE);
}

void Port::tickLoop() {
    auto next = std::chrono::steady_clock::now();
    while (running_.load(std::memory_order_relaxed)) {
        if (!alive_.load(std::memory_order_relaxed)) {
            std::lock_guard lock(tickMutex_);
            deadOffset_ = static_cast<uint16_t>((deadOffset_ + kDeadStep) % kTickModulus);
        }
        refreshTick();
        next += std::chrono::milliseconds(1);
        const auto now = std::chrono::steady_clock::now();
        if (next < now) next = now;  // after a stall: no burst of catch-up iterations
        std::this_thread::sleep_until(next);
    }
}

int8_t Port::onSend(const ServoFrame& frame) {
    refreshTick();
    if (!alive_.load()) return -1;
    WireFrame wire;
    if (!zu::wire::toWire(frame, wire)) return -1;
    // A set-id request: the device answers it from its new identifier.
    if (frame.len >= 2 && frame.data[0] == ZU_CODE_SET_ID && !(frame.id & zu::wire::kExtendedFlag)) admit(frame.data[1]);
    // A full transmit queue is waited out, attempt by attempt, for up to the retry time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(retryMs_.load());
    int err = 0;
    for (unsigned attempt = 0;; ++attempt) {
        {
            // The tap's lock is held across the write: a reply that the receive thread reads
            // before write() has returned waits for the request's line, so the trace keeps the
            // wire's order. It is not held during a back-off, so frames keep coming meanwhile.
            std::lock_guard tapLock(tapMutex_);
            if (socket_->trySend(wire, err)) {
                {
                    std::lock_guard lock(stateMutex_);
                    ++counts_.sent;
                }
                // Traced once the kernel took it (a refused frame never was on the bus), as the
                // kernel reports it to every other reader of the interface: with its CAN FD flag.
                if (tap_) {
                    wire.flags = static_cast<uint8_t>(wire.flags | zu::wire::kFlagFdFrame);
                    tap_(Direction::Sent, wire, wallMicros());
                }
                return 0;
            }
        }
        const auto pause = Socket::backoff(attempt);
        if (!Socket::queueFull(err) || std::chrono::steady_clock::now() + pause > deadline) break;
        {
            std::lock_guard lock(stateMutex_);
            ++counts_.sendRetries;
        }
        std::this_thread::sleep_for(pause);
        if (!alive_.load()) break;
    }
    {
        std::lock_guard lock(stateMutex_);
        counts_.lastErrno = err;
        if (alive_.load()) lastError_ = describeSendError(socket_->iface(), err);
    }
    if (err == ENETDOWN || err == ENODEV || err == ENXIO) alive_ = false;
    return -1;
}

void Port::receiveLoop() {
    while (running_.load(std::memory_order_relaxed)) {
        WireFrame wire;
        uint32_t errorClass = 0;
        int err = 0;
        const ReadResult r = socket_->read(wire, errorClass, 20, err);
        if (r == ReadResult::Idle) continue;
        if (r == ReadResult::Down || r == ReadResult::Failed) {
            {
                std::lock_guard lock(stateMutex_);
                counts_.lastErrno = err;
                lastError_ = r == ReadResult::Down ? socket_->iface() + (err == ENETDOWN ? " went down" : " disappeared") +
                                                         " (" + std::strerror(err) + ")"
                                                   : socket_->iface() + ": read failed (" + std::strerror(err) + ")";
            }
            alive_ = false;
            // Nothing more will come: the tick thread now ends the waits in progress.
            while (running_.load(std::memory_order_relaxed)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return;
        }
        if (r == ReadResult::ErrorFrame) {
            std::lock_guard lock(stateMutex_);
            ++counts_.errorFrames;
            counts_.lastErrorClass = errorClass;
            lastError_ = describeErrorFrame(socket_->iface(), errorClass, wire.data);
            continue;
        }
        refreshTick();
        {
            std::lock_guard lock(tapMutex_);
            if (tap_) tap_(Direction::Received, wire, wallMicros());
        }
        bool admitted = admitAll_;
        if (!admitted && !wire.extended) {
            std::lock_guard lock(filterMutex_);
            for (uint8_t d : devices_) admitted = admitted || wire.id == ZU_REPLY_ID_OFFSET + d;
        }
        ServoFrame frame;
        const bool usable = admitted && zu::wire::fromWire(wire, frame);
        {
            std::lock_guard lock(stateMutex_);
            ++counts_.received;
            if (usable) ++counts_.delivered;
            else ++counts_.foreign;
        }
        if (usable) ZuCanServoLibRcvMsg(&bus_, &frame);
    }
}

}  // namespace zucan
