// SPDX-License-Identifier: Apache-2.0
// The tool's bus on a SocketCAN interface: the shared transport's port (its bus handle, receive
// thread, tick source and receive filter on the device's replies), and the trace.
//
// One tick is one millisecond, so a command's timeout in ticks is its timeout in milliseconds; the
// counter wraps at the protocol's tick modulus, which a timeout must stay below.
#pragma once

#include "link.hpp"
#include "trace.hpp"

#include <zugripper_socketcan.hpp>

#include <ZuGripperLib.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zucli {

class SocketCanLink final : public BusLink {
public:
    // device: whose replies the receive filter admits; sendRetryMs: how long a full transmit
    // queue is waited out (the command's timeout); others: further identifiers whose replies the
    // filter admits (the new one of an identifier change); wholeBus: admit every frame (a scan).
    SocketCanLink(std::string iface, uint8_t device, uint16_t sendRetryMs, TraceWriter* trace, std::vector<uint8_t> others = {},
            bool wholeBus = false);
    ~SocketCanLink() override;
    SocketCanLink(const SocketCanLink&) = delete;
    SocketCanLink& operator=(const SocketCanLink&) = delete;

    // Opens the interface and starts the port; false with a reason in error.
    bool start(std::string& error) override;
    // Stops receiving and ticking, then tears the bus down. Safe to call twice.
    void stop() override;

    ServoBus* bus() override { return port_ ? port_->bus() : nullptr; }
    std::string name() const override { return iface_; }
    std::string failureCause(uint8_t result) const override;
    bool gone() const override { return port_ && !port_->alive(); }

private:
    std::string iface_;
    uint8_t device_;
    uint16_t sendRetryMs_;
    TraceWriter* trace_;
    std::vector<uint8_t> others_;
    bool wholeBus_;
    std::unique_ptr<zucan::Port> port_;
    // Frames handed to the library since the last request went out: a wait ages out after 255.
    std::atomic<uint64_t> sinceRequest_{0};
};

}  // namespace zucli
