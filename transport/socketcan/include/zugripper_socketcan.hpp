// SPDX-License-Identifier: Apache-2.0
// The SocketCAN transport from C++: a raw socket bound to one interface (Socket), and a port that
// drives a ServoBus over it with its own receive thread and tick source (Port). The C API of
// zugripper_socketcan.h wraps Port; the command-line tool uses Port directly, and the virtual
// gripper's server uses Socket.
#pragma once

#include <ZuGripperLib.h>
#include <wire.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zucan {

// The port speaks the frame of the wire module (lengths, identifiers, conversion to and from
// ServoFrame are there).
using zu::wire::WireFrame;

// What a read from the socket gave.
enum class ReadResult { Frame, ErrorFrame, Idle, Down, Failed };

// A raw CAN socket with CAN FD frames and error frames enabled, bound to one interface.
class Socket {
public:
    // Null with a reason in error when the interface cannot be opened (no CAN sockets, no such
    // interface, not CAN FD capable).
    static std::unique_ptr<Socket> open(const std::string& iface, std::string& error);
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    const std::string& iface() const { return iface_; }
    // Admits only frames with these 11-bit identifiers (no 29-bit ones); empty admits everything.
    bool setFilter(const std::vector<uint32_t>& standardIds, std::string& error);
    // One write of one frame; false with errno in err (never EINTR).
    bool trySend(const WireFrame& frame, int& err);
    // Writes one frame. A full transmit queue (ENOBUFS) is retried with a growing back-off until
    // retry has passed; retries counts the retried writes. False with errno in err otherwise.
    bool send(const WireFrame& frame, std::chrono::milliseconds retry, int& err, uint64_t* retries = nullptr);
    // Whether a failed write met a full transmit queue, which drains once frames are acknowledged.
    static bool queueFull(int err);
    // The pause before retry number attempt (0, 1, ...) of a write that met a full queue.
    static std::chrono::microseconds backoff(unsigned attempt);
    // Waits up to timeoutMs for one frame. Frame: frame holds it. ErrorFrame: errorClass holds the
    // error class bits and frame the error frame's data. Idle: nothing came. Down: the interface
    // went down or disappeared (err says which). Failed: another read error (err).
    ReadResult read(WireFrame& frame, uint32_t& errorClass, int timeoutMs, int& err);

private:
    Socket(int fd, std::string iface) : fd_(fd), iface_(std::move(iface)) {}
    int fd_;
    std::string iface_;
};

// A sentence for an error frame's class bits and data, naming the interface.
std::string describeErrorFrame(const std::string& iface, uint32_t errorClass, const uint8_t* data);
// A sentence for a failed write, naming the interface, with the hint for a full transmit queue.
std::string describeSendError(const std::string& iface, int err);

struct PortAccess;
enum class Direction { Sent, Received };

struct Counts {
    uint64_t sent = 0, received = 0, delivered = 0, foreign = 0, errorFrames = 0, sendRetries = 0;
    uint32_t lastErrorClass = 0;
    int lastErrno = 0;
};

// A ServoBus on one interface: send function, receive thread, and a 1 kHz tick counter derived
// from the monotonic clock.
class Port {
public:
    struct Options {
        std::string iface;
        uint16_t hookCapacity = 4;
        uint16_t listenCapacity = 4;
        std::vector<uint8_t> devices;  // whose replies to admit; empty: admit every frame
        uint16_t sendRetryMs = 100;
    };
    // Sees every frame as the wire carried it, flags as the kernel reports the frame to a reader of
    // the interface (kFlagFdFrame on every CAN FD frame), with its time in microseconds since the epoch.
    using Tap = std::function<void(Direction, const WireFrame&, int64_t micros)>;

    // Most ports open at the same time in one process: each bus needs a send function of its own.
    static constexpr size_t kMaxOpen = 64;

    // Opens the interface and starts both threads; null with a reason in error (the interface, or
    // every one of the kMaxOpen ports already open).
    static std::unique_ptr<Port> open(const Options& options, std::string& error);
    ~Port();
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    ServoBus* bus() { return &bus_; }
    const std::string& iface() const { return socket_->iface(); }
    bool admit(uint8_t device);
    void setSendRetry(uint16_t ms) { retryMs_.store(ms); }
    void setTap(Tap tap);
    bool alive() const { return alive_.load(); }
    Counts counts() const;
    std::string lastError() const;
    // Stops both threads (no receive call runs once it returns), then tears the bus down.
    void close();

private:
    friend struct PortAccess;
    Port(std::unique_ptr<Socket> socket, const Options& options);
    bool start(std::string& error);
    int8_t onSend(const ServoFrame& frame);
    void receiveLoop();
    void tickLoop();
    void refreshTick();
    bool applyFilter(std::string& error);
    void fail(const std::string& message);
    static int64_t wallMicros();

    std::unique_ptr<Socket> socket_;
    ServoBus bus_{};
    uint16_t hookCapacity_, listenCapacity_;
    SendFrameFn send_ = nullptr;  // this port's own, while it is open

    std::mutex filterMutex_;
    std::vector<uint8_t> devices_;
    bool admitAll_;

    std::atomic<uint16_t> retryMs_;
    std::mutex tapMutex_;
    Tap tap_;

    std::mutex tickMutex_;
    uint16_t tick_ = 0;  // read by the library; written under tickMutex_ with atomic stores
    std::chrono::steady_clock::time_point origin_;
    uint16_t deadOffset_ = 0;

    std::atomic<bool> running_{false};
    std::atomic<bool> alive_{true};
    std::thread receiver_, ticker_;

    mutable std::mutex stateMutex_;
    Counts counts_;
    std::string lastError_;
};

}  // namespace zucan
