// SPDX-License-Identifier: Apache-2.0
#include "zugripper_sim_can.hpp"

#include <zugripper_socketcan.hpp>

#include <cerrno>
#include <cstring>

namespace zusim {

CanServer::CanServer(VirtualGripper& device, Options options) : device_(device), opt_(std::move(options)) {}

CanServer::~CanServer() { stop(); }

bool CanServer::start(std::string& error) {
    if (running_) {
        error = "the server is already running";
        return false;
    }
    socket_ = zucan::Socket::open(opt_.iface, error);
    if (!socket_) return false;
    filteredId_ = device_.id();
    // Requests to this device only: other nodes' traffic and the device's own echoes stay in
    // the kernel.
    if (!socket_->setFilter({filteredId_}, error)) {
        socket_.reset();
        return false;
    }
    alive_ = true;
    running_ = true;
    receiver_ = std::thread([this] { receiveLoop(); });
    ticker_ = std::thread([this] { tickLoop(); });
    return true;
}

void CanServer::stop() {
    running_ = false;
    if (receiver_.joinable()) receiver_.join();
    if (ticker_.joinable()) ticker_.join();
    socket_.reset();
}

std::string CanServer::lastError() const {
    std::lock_guard lock(errorMutex_);
    return error_;
}

void CanServer::fail(const std::string& message) {
    {
        std::lock_guard lock(errorMutex_);
        if (error_.empty()) error_ = message;
    }
    alive_ = false;
}

// Called with deviceMutex_ held, so that the frames of one reply leave in order, back to back.
void CanServer::send(const std::vector<ServoFrame>& frames) {
    for (const ServoFrame& f : frames) {
        zu::wire::WireFrame wire;
        if (!zu::wire::toWire(f, wire)) continue;
        int err = 0;
        if (!socket_->send(wire, opt_.sendRetry, err)) {
            if (err == ENOBUFS || err == EAGAIN) continue;  // the bus is full: this frame is lost, as on a real one
            fail(zucan::describeSendError(opt_.iface, err));
            return;
        }
        sent_.fetch_add(1);
    }
}

// A set-id moves the device to another identifier: its requests come there from now on.
void CanServer::refilter(uint8_t id) {
    if (id == filteredId_) return;
    std::string error;
    if (!socket_->setFilter({id}, error)) fail(error);
    filteredId_ = id;
}

void CanServer::receiveLoop() {
    while (running_.load() && alive_.load()) {
        zu::wire::WireFrame wire;
        uint32_t errorClass = 0;
        int err = 0;
        const zucan::ReadResult r = socket_->read(wire, errorClass, 20, err);
        if (r == zucan::ReadResult::Down || r == zucan::ReadResult::Failed) {
            fail(opt_.iface + (r == zucan::ReadResult::Down ? (err == ENETDOWN ? " went down" : " disappeared") : ": read failed") +
                 " (" + std::strerror(err) + ")");
            return;
        }
        if (r != zucan::ReadResult::Frame || wire.extended) continue;
        ServoFrame request;
        if (!zu::wire::fromWire(wire, request)) continue;
        std::lock_guard lock(deviceMutex_);
        if (request.id != device_.id()) continue;
        requests_.fetch_add(1);
        send(device_.handle(request));
        refilter(device_.id());
    }
}

void CanServer::tickLoop() {
    // Device time follows the monotonic clock: a tick thread that slept long catches up at once.
    const auto origin = std::chrono::steady_clock::now();
    uint64_t done = 0;
    auto next = origin;
    while (running_.load() && alive_.load()) {
        next += opt_.tickPeriod;
        std::this_thread::sleep_until(next);
        const auto now = std::chrono::steady_clock::now();
        if (next < now - opt_.tickPeriod * 50) next = now;
        const auto due = static_cast<uint64_t>((now - origin) / opt_.tickPeriod);
        if (due <= done) continue;
        const auto ticks = static_cast<uint32_t>(due - done);
        done = due;
        std::lock_guard lock(deviceMutex_);
        send(device_.advance(ticks));
    }
}

}  // namespace zusim
