/*
 * Connects the library's bus handle to a transport: requests leave through a static send callback,
 * received frames are counted, traced, noted and handed to the library, and a ticker thread keeps
 * the clock for its timeouts. The callback finds its session through a process-wide atomic
 * pointer, claimed in start and released in stop. Start brings up the bus, then the clock, then
 * the transport; stop takes them down in reverse, so that frames and ticks arrive only while the
 * handle is set up.
 */
#include "session.hpp"

#include "report.hpp"

namespace zucli {

std::atomic<Session*> Session::active_{nullptr};

Session::Session(std::unique_ptr<Transport> transport, TraceWriter* trace)
    : transport_(std::move(transport)), trace_(trace) {}

Session::~Session() { stop(); }

bool Session::start(std::string& error) {
    Session* expected = nullptr;
    // One atomic step, so that of two sessions starting at once only one wins. The failure paths
    // below clear the pointer again, so a later start can succeed.
    if (!active_.compare_exchange_strong(expected, this)) {
        error = "another bus session is already active in this process";
        return false;
    }
    bus_ = ServoBus{};
    bus_.hookCapacity = 4;  // the command in flight, plus room for the tool's own hooks
    bus_.listenCapacity = 4;
    if (ZuGripper_BusInit(&bus_, &Session::Send, &tick_, kTickModulus) != ZU_RESULT_OK) {
        error = "the library could not set up the bus handle";
        active_ = nullptr;
        return false;
    }
    ticking_ = true;
    ticker_ = std::thread([this] { tickLoop(); });
    // Set before the transport starts, because onReceive drops frames while it is false and one
    // may arrive before start returns.
    receiving_ = true;
    if (!transport_->start([this](const ServoFrame& f) { onReceive(f); }, error)) {
        receiving_ = false;
        ticking_ = false;
        ticker_.join();
        ZuGripper_BusDeInit(&bus_);
        active_ = nullptr;
        return false;
    }
    started_ = true;
    return true;
}

void Session::stop() {
    // Also false after a failed start, which has already cleaned up after itself.
    if (!started_) return;
    started_ = false;
    receiving_ = false;
    transport_->stop();
    ticking_ = false;
    if (ticker_.joinable()) ticker_.join();
    ZuGripper_BusDeInit(&bus_);
    active_ = nullptr;
}

int8_t ZU_CALL Session::Send(ServoFrame frame) {
    Session* self = active_.load();
    if (!self) return -1;
    // Traced before it goes out: a device may answer before the send call has returned, and the
    // trace must show the request ahead of its reply.
    if (self->trace_) self->trace_->record(frame);
    if (!self->transport_->send(frame)) return -1;
    self->sent_.fetch_add(1);
    return 0;
}

void Session::onReceive(const ServoFrame& frame) {
    if (!receiving_) return;
    received_.fetch_add(1);
    if (trace_) trace_->record(frame);
    noteReceived(frame);
    ZuCanServoLibRcvMsg(&bus_, &frame);
}

void Session::tickLoop() {
    const auto origin = std::chrono::steady_clock::now();
    while (ticking_) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - origin);
        // Computed from the elapsed time, not counted up, so a late wake-up skips ticks but adds
        // no drift. At 60001 ms the tick is 1.
        __atomic_store_n(&tick_, static_cast<uint16_t>(ms.count() % kTickModulus), __ATOMIC_RELEASE);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

}  // namespace zucli
