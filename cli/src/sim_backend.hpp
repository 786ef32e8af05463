// SPDX-License-Identifier: Apache-2.0
// The virtual gripper in this process, as a transport for the tool, with the hidden hooks the
// tests use to look inside it.
#pragma once

#include "link.hpp"
#include "trace.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zusim {
class VirtualGripper;
}

namespace zucli {

class SimBackend {
public:
    // The interface name the trace gives the in-process bus.
    static constexpr const char* kInterface = "sim0";

    // A virtual gripper answering as device deviceId, showing the faults of list (empty: none),
    // sending its periodic status updateRate times a second from the start (0: once asked to);
    // null with the reason in error when list is not understood.
    static std::unique_ptr<SimBackend> create(const std::string& faultSpec, uint8_t deviceId, std::string& error,
                                              uint16_t updateRate = 0);
    virtual ~SimBackend() = default;

    // The bus with the virtual gripper behind it; every frame goes to trace when it is not null.
    // wholeBus: room for a listener per identifier (a scan).
    virtual std::unique_ptr<BusLink> link(TraceWriter* trace, bool wholeBus = false) = 0;
    // The firmware image the virtual gripper stored, and the log it holds, written to a file.
    virtual bool saveImage(const std::string& path, std::string& error) = 0;
    virtual bool saveLog(const std::string& path, std::string& error) = 0;
    // The device itself, for a server that puts it on a real interface.
    virtual zusim::VirtualGripper& device() = 0;
};

}  // namespace zucli
