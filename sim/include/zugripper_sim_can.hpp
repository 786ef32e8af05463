// SPDX-License-Identifier: Apache-2.0
// The virtual gripper on a SocketCAN interface: it answers through the kernel's CAN stack, as a
// device on a real bus would, so that any program that talks SocketCAN (the tool, a PLC gateway,
// robot code, candump) can be tried against it.
//
//   zusim::VirtualGripper dev;
//   zusim::CanServer server(dev, {"vcan0"});
//   if (!server.start(error)) ...;        // a receive filter on the device's request identifier
//   while (server.running()) ...;          // false once the interface went down or disappeared
//   server.stop();
//
// Every reply goes out as soon as the device has it, the frames of a multi-frame reply back to
// back; the device's own frames (periodic status once its update rate is set, late replies,
// upgrade progress) go out as device time passes, one tick per millisecond of wall time.
#pragma once

#include "zugripper_sim.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zucan {
class Socket;
}

namespace zusim {

class CanServer {
public:
    struct Options {
        std::string iface;
        std::chrono::microseconds tickPeriod{1000};
        // How long a reply waits out a full transmit queue before it is given up.
        std::chrono::milliseconds sendRetry{200};
    };

    CanServer(VirtualGripper& device, Options options);
    ~CanServer();
    CanServer(const CanServer&) = delete;
    CanServer& operator=(const CanServer&) = delete;

    // Opens the interface and starts the receive and tick threads; false with a reason in error.
    bool start(std::string& error);
    // Stops both threads; safe to call twice.
    void stop();
    // True from start until stop, or until the interface went down or a reply could not be sent.
    bool running() const { return running_.load() && alive_.load(); }
    // Why the server stopped on its own, naming the interface; empty while it runs.
    std::string lastError() const;
    uint64_t requests() const { return requests_.load(); }
    uint64_t framesSent() const { return sent_.load(); }

private:
    void receiveLoop();
    void tickLoop();
    void send(const std::vector<ServoFrame>& frames);
    void refilter(uint8_t id);
    void fail(const std::string& message);

    VirtualGripper& device_;
    Options opt_;
    std::unique_ptr<zucan::Socket> socket_;
    std::mutex deviceMutex_;  // one call into the device at a time; held while its frames go out
    uint8_t filteredId_ = 0;
    std::atomic<bool> running_{false};
    std::atomic<bool> alive_{true};
    std::atomic<uint64_t> requests_{0}, sent_{0};
    mutable std::mutex errorMutex_;
    std::string error_;
    std::thread receiver_, ticker_;
};

}  // namespace zusim
