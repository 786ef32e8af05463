// SPDX-License-Identifier: Apache-2.0
#include "fake_device.hpp"

#include <cstring>
#include <iomanip>
#include <ostream>
#include <stdexcept>

namespace zutest {

namespace {
FakeDevice* current = nullptr;  // the send function has no context argument
}

ServoFrame frame(uint32_t id, std::initializer_list<uint8_t> data, std::optional<uint8_t> len) {
    ServoFrame f{};
    f.id = id;
    size_t i = 0;
    for (uint8_t b : data) f.data[i++] = b;
    f.len = len.value_or(static_cast<uint8_t>(data.size()));
    return f;
}

FakeDevice::FakeDevice(Options options) : id(options.id) {
    bus.hookCapacity = options.hooks;
    bus.listenCapacity = options.listens;
    if (ZuGripper_BusInit(&bus, &FakeDevice::Send, reinterpret_cast<uint16_t*>(&tick), options.modulus) != 0) {
        throw std::runtime_error("ZuGripper_BusInit failed");
    }
    current = this;
}

FakeDevice::~FakeDevice() {
    join();
    ZuGripper_BusDeInit(&bus);
    if (current == this) current = nullptr;
}

void FakeDevice::reply(std::initializer_list<uint8_t> data, std::optional<uint8_t> len) {
    replyFrames({fromDevice(data, len)});
}

void FakeDevice::replyFrames(std::vector<ServoFrame> frames, bool thenClockOut) {
    steps_.push_back({Step::Kind::Frames, std::move(frames), 0, thenClockOut});
}

void FakeDevice::refuse(int8_t value) { steps_.push_back({Step::Kind::Refuse, {}, value}); }

void FakeDevice::silence() { steps_.push_back({Step::Kind::Silence, {}}); }

ServoFrame FakeDevice::fromDevice(std::initializer_list<uint8_t> data, std::optional<uint8_t> len) const {
    return frame(ZU_REPLY_ID_OFFSET + id, data, len);
}

ResultCode FakeDevice::feed(const ServoFrame& f) { return ZuCanServoLibRcvMsg(&bus, &f); }

void FakeDevice::feedForeign(int n) {
    const ServoFrame f = frame(0x7FF, {0x01});
    for (int i = 0; i < n; ++i) feed(f);
}

bool FakeDevice::anyHookArmed() const {
    for (uint16_t i = 0; i < bus.hookCapacity; ++i) {
        if (std::atomic_ref<uint8_t>(bus.hooks[i].inUse).load(std::memory_order_acquire) == 1) return true;
    }
    return false;
}

bool FakeDevice::hooksIdle() const { return !anyHookArmed(); }

int FakeDevice::armedHooks() const {
    int n = 0;
    for (uint16_t i = 0; i < bus.hookCapacity; ++i) {
        n += std::atomic_ref<uint8_t>(bus.hooks[i].inUse).load(std::memory_order_acquire) == 1;
    }
    return n;
}

void FakeDevice::runClockOut() {
    // The longest distance the modular arithmetic can show: every timeout has passed.
    tick.store(static_cast<uint16_t>((tick.load() + bus.tickModulus - 1) % bus.tickModulus));
}

size_t FakeDevice::requestsSent() {
    std::lock_guard<std::mutex> lock(sentMutex_);
    return sent.size();
}

void FakeDevice::serve(std::vector<ServoFrame> stream) { serveRequests({std::move(stream)}); }

void FakeDevice::serveRequests(std::vector<std::vector<ServoFrame>> answers) {
    join();
    serving_ = true;
    responder_ = std::thread([this, answers = std::move(answers)] {
        for (size_t k = 0; k < answers.size(); ++k) {
            while (requestsSent() <= k && serving_) std::this_thread::yield();
            for (const ServoFrame& f : answers[k]) {
                while (!anyHookArmed() && serving_) std::this_thread::yield();
                if (!serving_) return;
                feed(f);
            }
        }
        // Whatever waits now waits for a frame that will not come. The clock runs out whenever a
        // hook is armed, until join(): a wait may read its start tick just after one run-out, and a
        // command that sends again after the stream (a restart) arms its next hook whenever its
        // thread runs again, which under an emulator on a busy machine can be long after.
        while (serving_) {
            if (anyHookArmed()) runClockOut();
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    });
}

void FakeDevice::join() {
    if (responder_.joinable()) {
        serving_ = false;
        responder_.join();
    }
}

int8_t ZU_CALL FakeDevice::Send(ServoFrame f) { return current->onSend(f); }

int8_t FakeDevice::onSend(const ServoFrame& f) {
    {
        std::lock_guard<std::mutex> lock(sentMutex_);
        sent.push_back(f);
    }
    if (responder_.joinable()) return 0;  // the responder answers
    if (steps_.empty()) {
        runClockOut();
        return 0;
    }
    Step step = std::move(steps_.front());
    steps_.pop_front();
    switch (step.kind) {
    case Step::Kind::Frames: {
        // A request whose answer no hook takes would wait for ever: its clock runs out instead.
        const int armedBefore = armedHooks();
        for (const ServoFrame& r : step.frames) feed(r);
        if (step.thenClockOut || armedHooks() >= armedBefore) runClockOut();
        return 0;
    }
    case Step::Kind::Refuse: return step.sendResult;
    case Step::Kind::Silence: runClockOut(); return 0;
    }
    return 0;
}

const TransportFailure kTransportFailures[3] = {
    {"no_reply", [](FakeDevice& d) { d.silence(); }, ZU_RESULT_TIMEOUT},
    {"send_refused", [](FakeDevice& d) { d.refuse(); }, ZU_RESULT_SEND_FAILED},
    {"hook_aged_out", [](FakeDevice& d) { d.replyFrames(std::vector<ServoFrame>(255, frame(0x7FF, {0x01}))); },
     ZU_RESULT_REFUSED},
};

}  // namespace zutest

bool operator==(const ServoFrame& a, const ServoFrame& b) {
    return a.id == b.id && a.len == b.len && std::memcmp(a.data, b.data, sizeof a.data) == 0;
}

std::ostream& operator<<(std::ostream& os, const ServoFrame& f) {
    os << "{id 0x" << std::hex << f.id << ", len " << std::dec << int{f.len} << ", data";
    int last = 63;
    while (last > 0 && f.data[last] == 0) --last;
    if (f.len > last + 1) last = f.len - 1;
    for (int i = 0; i <= last && i < 64; ++i) {
        os << ' ' << std::hex << std::setw(2) << std::setfill('0') << int{f.data[i]};
    }
    return os << std::dec << std::setfill(' ') << '}';
}
