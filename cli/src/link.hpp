// SPDX-License-Identifier: Apache-2.0
// A bus handle with something behind it: a SocketCAN interface or the virtual gripper. Every
// subcommand sees only the ServoBus; how frames reach a device is the link's business.
#pragma once

#include "recent_frames.hpp"

#include <ZuGripperLib.h>

#include <cstdint>
#include <string>

namespace zucli {

// Listen slots of a bus that listens to the whole bus (a scan): one per identifier 1..255, and
// the few a command uses besides.
inline constexpr uint16_t kWholeBusListeners = 260;

class BusLink {
public:
    virtual ~BusLink() = default;
    // Sets the bus up and starts its threads; false with a reason in error.
    virtual bool start(std::string& error) = 0;
    // Stops every thread, then tears the bus down. Safe to call twice.
    virtual void stop() = 0;
    virtual ServoBus* bus() = 0;
    // Interface name, as the trace shows it.
    virtual std::string name() const = 0;
    // What the transport knows about a command that ended with result (an interface gone down, a
    // full transmit queue, error frames, a reply crowded out by other frames); empty when nothing.
    virtual std::string failureCause(uint8_t /*result*/) const { return {}; }
    // True once the transport can carry nothing more (the interface went down or disappeared):
    // then its cause, not the command's result, is what went wrong.
    virtual bool gone() const { return false; }
    // What this bus received lately (every link notes each received frame here).
    const RecentFrames& recentFrames() const { return recentFrames_; }

protected:
    RecentFrames recentFrames_;
};

}  // namespace zucli
