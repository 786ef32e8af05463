// SPDX-License-Identifier: Apache-2.0
#include "socketcan_link.hpp"

namespace zucli {

SocketCanLink::SocketCanLink(std::string iface, uint8_t device, uint16_t sendRetryMs, TraceWriter* trace,
                             std::vector<uint8_t> others, bool wholeBus)
    : iface_(std::move(iface)), device_(device), sendRetryMs_(sendRetryMs), trace_(trace), others_(std::move(others)),
      wholeBus_(wholeBus) {}

// The tap set in start captures this, so the port is closed before the members it uses go away.
SocketCanLink::~SocketCanLink() { stop(); }

bool SocketCanLink::start(std::string& error) {
    zucan::Port::Options options;
    options.iface = iface_;
    options.hookCapacity = 4;  // the command in flight, plus room for the tool's own hooks
    options.listenCapacity = wholeBus_ ? kWholeBusListeners : 4;  // a scan listens to every identifier
    // Names the devices this link talks to; for a scan the list stays empty.
    if (!wholeBus_) {
        options.devices = {device_};
        options.devices.insert(options.devices.end(), others_.begin(), others_.end());
    }
    options.sendRetryMs = sendRetryMs_;
    port_ = zucan::Port::open(options, error);
    if (!port_) return false;
    // Counts the device's frames since the last one sent, for failureCause. A 29-bit identifier
    // with the same number is not the device's reply and is not counted.
    port_->setTap([this](zucan::Direction d, const WireFrame& frame, int64_t micros) {
        if (d == zucan::Direction::Sent) {
            sinceRequest_ = 0;
        } else if (!frame.extended && frame.id == ZU_REPLY_ID_OFFSET + device_) {
            ++sinceRequest_;
        }
        if (trace_) trace_->record(frame, micros);
        if (d == zucan::Direction::Received) recentFrames_.note(frame);
    });
    return true;
}

void SocketCanLink::stop() {
    // The port is closed but kept, so failureCause can still ask it for its last error.
    if (port_) port_->close();
}

// The first cause that fits wins: a dead port or failed send, then a crowded-out reply, then error
// frames during a timeout. A refusal after 12 frames fits none and gives an empty string, so it
// stands as the device's own.
std::string SocketCanLink::failureCause(uint8_t result) const {
    if (!port_) return {};
    if (!port_->alive() || result == ZU_RESULT_SEND_FAILED) return port_->lastError();
    if (result == ZU_RESULT_REFUSED && sinceRequest_.load() >= 255)
        return std::to_string(sinceRequest_.load()) + " other frames of device " + std::to_string(device_) +
               " arrived while the reply was awaited: a wait gives up after 255, so the reply was crowded out";
    const zucan::Counts c = port_->counts();
    if (result == ZU_RESULT_TIMEOUT && c.errorFrames != 0) return port_->lastError();
    return {};
}

}  // namespace zucli
