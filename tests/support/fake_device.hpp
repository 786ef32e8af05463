// SPDX-License-Identifier: Apache-2.0
// The loopback fixture: a real ServoBus set up through ZuGripper_BusInit whose send function
// records every request, and a fake device that answers through the real receive entry.
//
//   FakeDevice dev;                       // device 5, 4 hooks, 4 listeners, ticks modulo 1000
//   dev.reply({0xAB, 0x01, 0x34, 0x12});  // the next request is answered from inside the send call
//   EXPECT_EQ(ZuGripper_GetEncoderNow(&dev.bus, dev.id, &v, 100), 0);
//   EXPECT_EQ(dev.sent[0], frame(5, {0xAB}));
//
// A request with nothing scripted for it gets no answer, and the fixture runs the clock out, so
// the call ends with a timeout instead of hanging. serve() starts a responder thread instead: it
// feeds each frame of a stream once a hook is armed, for replies of several frames.
#pragma once

#include <ZuGripperLib.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace zutest {

// A frame with the given data; len is the number of bytes unless given.
ServoFrame frame(uint32_t id, std::initializer_list<uint8_t> data, std::optional<uint8_t> len = std::nullopt);

class FakeDevice {
public:
    struct Options {
        uint8_t id = 5;
        uint16_t hooks = 4;
        uint16_t listens = 4;
        uint16_t modulus = 1000;
    };
    FakeDevice() : FakeDevice(Options{}) {}
    explicit FakeDevice(Options options);
    ~FakeDevice();
    FakeDevice(const FakeDevice&) = delete;
    FakeDevice& operator=(const FakeDevice&) = delete;

    // ---- What the next request gets, in order, one entry per request ----
    // Answer with one frame from 0x100 + id (len = number of bytes unless given).
    void reply(std::initializer_list<uint8_t> data, std::optional<uint8_t> len = std::nullopt);
    // Answer with these frames, fed in order from inside the send call. When no hook took any of
    // them (or with thenClockOut) the clock then runs out, so the call times out instead of hanging.
    void replyFrames(std::vector<ServoFrame> frames, bool thenClockOut = false);
    // The send function returns value (-1 refuses the frame).
    void refuse(int8_t value = -1);
    // No answer: the clock runs out and the call times out.
    void silence();

    // Feeds each frame once a hook is armed, on a thread of its own: back to back while one stays
    // armed, as a device's reply of several frames reaches a receive thread that drains a
    // backlog. When the stream is done, runs the clock out whenever a hook is armed, until join()
    // (or the destructor) stops it.
    void serve(std::vector<ServoFrame> stream);
    // The same with the frames of answers[k] held back until the k-th request has been sent: a
    // device answers each request of a command that sends several.
    void serveRequests(std::vector<std::vector<ServoFrame>> answers);
    void join();

    // A frame from this device: id 0x100 + id.
    ServoFrame fromDevice(std::initializer_list<uint8_t> data, std::optional<uint8_t> len = std::nullopt) const;

    // Feeds a frame through the receive entry on the calling thread.
    ResultCode feed(const ServoFrame& f);
    // Feeds n frames that match nothing a test arms (id 0x7FF, code 0x01).
    void feedForeign(int n);

    // True when no hook slot is armed.
    bool hooksIdle() const;
    // The requests handed to the send function so far (safe from any thread). A wait reads its
    // start tick before it sends: once this has grown, moving the clock counts against the wait.
    size_t requestsSent();

    ServoBus bus{};
    uint8_t id;
    std::atomic<uint16_t> tick{0};
    std::vector<ServoFrame> sent;  // every request the library handed to the send function

private:
    struct Step {
        enum class Kind { Frames, Refuse, Silence } kind;
        std::vector<ServoFrame> frames;
        int8_t sendResult = 0;
        bool thenClockOut = false;
    };
    static int8_t ZU_CALL Send(ServoFrame f);
    int8_t onSend(const ServoFrame& f);
    void runClockOut();
    bool anyHookArmed() const;
    int armedHooks() const;

    std::deque<Step> steps_;
    std::thread responder_;
    std::atomic<bool> serving_{false};
    std::mutex sentMutex_;
};

// The ways a request can end before any reply is judged, each with the result it gives: a table
// for the "outputs untouched" checks of every family.
struct TransportFailure {
    const char* name;
    void (*script)(FakeDevice&);
    ResultCode result;
};
extern const TransportFailure kTransportFailures[3];

}  // namespace zutest

// Frames compare whole: id, len and all 64 data bytes.
bool operator==(const ServoFrame& a, const ServoFrame& b);
std::ostream& operator<<(std::ostream& os, const ServoFrame& f);
