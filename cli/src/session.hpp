// One bus as the tool uses it: the library's bus handle, the transport behind its send function
// and receive entry, the trace, and the tick thread that drives the library's timeouts.
//
// One tick is one millisecond, so a command's timeout in ticks is its timeout in milliseconds.
// The library's send function carries no context pointer, so one session is active per process.
#pragma once

#include "link.hpp"
#include "trace.hpp"
#include "transport.hpp"

#include <ZuGripperLib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace zucli {

// The tick counter wraps at this value; a timeout must stay below it.
inline constexpr uint16_t kTickModulus = 60000;

class Session final : public BusLink {
public:
    Session(std::unique_ptr<Transport> transport, TraceWriter* trace);
    ~Session() override;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Sets up the bus, starts the tick thread and the transport; false with a reason in error.
    bool start(std::string& error) override;
    // Stops receiving, then the tick thread, then tears the bus down. Safe to call twice.
    void stop() override;

    ServoBus* bus() override { return &bus_; }
    std::string name() const override { return transport_->name(); }
    // Frames sent and received so far.
    uint64_t framesSent() const { return sent_.load(); }
    uint64_t framesReceived() const { return received_.load(); }

private:
    static int8_t ZU_CALL Send(ServoFrame frame);
    void onReceive(const ServoFrame& frame);
    void tickLoop();

    static std::atomic<Session*> active_;

    std::unique_ptr<Transport> transport_;
    TraceWriter* trace_;
    ServoBus bus_{};
    uint16_t tick_ = 0;  // written by the tick thread with atomic stores, read by the library
    std::atomic<bool> ticking_{false};
    std::atomic<bool> receiving_{false};
    std::thread ticker_;
    std::atomic<uint64_t> sent_{0};
    std::atomic<uint64_t> received_{0};
    bool started_ = false;
};

}  // namespace zucli
