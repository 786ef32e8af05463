// What the tool needs from a bus: send one frame, and hand every received frame to a function on a
// thread of the transport's own.
#pragma once

#include <ZuGripperLib.h>

#include <functional>
#include <memory>
#include <string>

namespace zucli {

class Transport {
public:
    using Receiver = std::function<void(const ServoFrame&)>;

    virtual ~Transport() = default;
    // Interface name, as the trace shows it.
    virtual std::string name() const = 0;
    // Starts delivering received frames to receiver; false with a reason in error.
    virtual bool start(Receiver receiver, std::string& error) = 0;
    // False when the frame could not be put on the bus.
    virtual bool send(const ServoFrame& frame) = 0;
    // Stops delivering: no receiver call runs or starts once it has returned.
    virtual void stop() = 0;
};

// Linux SocketCAN with CAN FD; null with a reason in error when the interface cannot be opened.
std::unique_ptr<Transport> openSocketCan(const std::string& iface, std::string& error);

}  // namespace zucli
