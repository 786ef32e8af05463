// SPDX-License-Identifier: Apache-2.0
// The virtual gripper behind a C interface: one ZuSimGripper is a device with an outbox for the
// frames it sends when the caller carries the frames itself, and optionally a Loopback that puts it
// behind a ServoBus with its own receive and tick threads.
#define ZUSIM_CAPI_BUILDING 1
#include "zugripper_sim_capi.h"

#include <zugripper_sim.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>

// Holds one virtual device and routes every C call to it by the mode it is in. Without a loopback,
// ZuSim_Handle and ZuSim_Advance run the device under the mutex and append its frames to the
// outbox, which ZuSim_NextFrame empties. ZuSim_StartLoopback hands the device to a Loopback, and
// from then until ZuSim_StopLoopback has finished, inspection and settings calls go through
// withDevice, which picks the right way in. Frame counts and the tap are atomics, because the
// loopback's threads use them without taking the mutex.
struct ZuSimGripper {
    explicit ZuSimGripper(const zusim::Config& config) : device(config) {}

    zusim::VirtualGripper device;
    // Guards the device while no loopback runs, the outbox and the loopback pointers. While a
    // loopback runs (or is being stopped) the device is reached only through its withDevices.
    std::mutex mutex;
    // Oldest frame at the front. Filled only in device-only use and emptied when a loopback
    // starts.
    std::deque<ServoFrame> outbox;
    // Declared after device, on which the Loopback is built, so that it would be destroyed first.
    std::unique_ptr<zusim::Loopback> loop;
    // Not owning. Set only while ZuSim_StopLoopback waits for the threads: loop is already null
    // then, but the device still has to be reached through the Loopback. It is never set together
    // with loop, since a start is refused while it is set.
    zusim::Loopback* stopping = nullptr;
    std::atomic<uint32_t> sent{0}, received{0};
    // The tap and its context, published together: one pointer to a pair that is never freed
    // while a loopback may read it (a replaced pair is kept until the device goes).
    struct TapPair {
        ZuSimTapFn fn;
        void* context;
    };
    std::atomic<const TapPair*> tap{nullptr};
    std::deque<std::unique_ptr<TapPair>> taps;

    // Runs fn on the device, whichever thread owns it at the moment. Called with mutex held.
    template <typename Fn>
    void withDevice(Fn&& fn) {
        // With neither pointer set no loopback thread exists, and the caller's hold on the mutex
        // is enough to use the device directly.
        zusim::Loopback* running = loop ? loop.get() : stopping;
        if (running) running->withDevices([&](zusim::VirtualGripper& d) { fn(d); });
        else fn(device);
    }
};

namespace {

zusim::Config toConfig(const ZuSimConfig& c) {
    zusim::Config out;
    out.id = c.id;
    out.multiFrame = c.multiFrame != 0;
    out.versionSegmentSize = c.versionSegmentSize;
    out.chunkLimit = c.chunkLimit;
    out.encoderLimit = c.encoderLimit;
    out.encoderRated = c.encoderRated;
    out.defaultSpeed = c.defaultSpeed;
    out.maxSpeed = c.maxSpeed;
    out.homingSpeed = c.homingSpeed;
    out.defaultForce = c.defaultForce;
    out.updateRate = c.updateRate;
    out.transferWord = c.transferWord;
    out.ticksPerSecond = c.ticksPerSecond;
    out.startPosition = c.startPosition;
    out.objectPosition = c.objectPosition;
    out.imageCapacity = c.imageCapacity;
    out.eraseTicks = c.eraseTicks;
    out.prepareTicks = c.prepareTicks;
    out.idChangeKey = c.idChangeKey;
    out.logCapacity = c.logCapacity;
    out.bootLogEntries = c.bootLogEntries;
    out.logSeed = c.logSeed;
    // A null text keeps the default that out was constructed with.
    if (c.version) out.version = c.version;
    if (c.serial) out.serial = c.serial;
    return out;
}

zusim::FaultConfig toFaults(const ZuSimFaults& f) {
    zusim::FaultConfig out;
    out.rates.refuse = f.refuse;
    out.rates.drop = f.drop;
    out.rates.late = f.late;
    out.rates.duplicate = f.duplicate;
    out.rates.corruptCode = f.corruptCode;
    out.rates.corruptFlag = f.corruptFlag;
    out.rates.foreign = f.foreign;
    out.rates.wrongId = f.wrongId;
    out.seed = f.seed;
    out.lateTicks = f.lateTicks;
    out.foreignCount = f.foreignCount;
    out.onlyCode = f.onlyCode;
    out.skipReplies = f.skipReplies;
    out.maxFaults = f.maxFaults;
    return out;
}

void copyState(const zusim::VirtualGripper& d, ZuSimState& out) {
    // One snapshot feeds all the fields but now, which is read from the device itself. The two
    // agree because the caller runs this inside withDevice.
    const zusim::State s = d.state();
    // Clears the whole struct first, so that fields with no source here, such as reserved, read as
    // zero.
    out = ZuSimState{};
    out.id = s.id;
    out.motion = static_cast<uint8_t>(s.motion);
    out.flags = s.flags;
    out.fault = s.fault;
    out.position = s.position;
    out.target = s.target;
    out.speed = s.speed;
    out.current = s.current;
    out.forceLimit = s.forceLimit;
    out.brakeEngaged = s.brakeEngaged ? 1 : 0;
    out.upgradeState = s.upgradeState;
    out.positionPid = s.positionPid;
    out.speedPid = s.speedPid;
    out.currentPid = s.currentPid;
    out.protection = s.protection;
    out.pureCurrent = s.pureCurrent;
    out.commMode = s.commMode;
    std::memcpy(out.controlPair, s.controlPair, sizeof out.controlPair);
    out.controlWord = s.controlWord;
    out.encoderRated = s.encoderRated;
    out.updateRate = s.updateRate;
    out.motionCurve = s.motionCurve;
    out.forceReportMode = s.forceReportMode;
    out.forceReportPeriod = s.forceReportPeriod;
    out.logEnable = s.logEnable;
    out.logLevel = s.logLevel;
    out.canNominalRate = s.canNominalRate;
    out.canDataRate = s.canDataRate;
    out.rs485Rate = s.rs485Rate;
    out.settingsSaves = s.settingsSaves;
    out.resets = s.resets;
    out.now = d.now();
    // Copies all 36 bytes whatever they hold, so s.serial must be at least that long and the
    // result need not end in a null.
    std::memcpy(out.serial, s.serial.data(), sizeof out.serial);
}

// Called with the mutex held. Returns the size of this batch, not of the outbox: with 2 frames
// waiting and 3 new ones it returns 3 and the outbox holds 5.
int32_t queue(ZuSimGripper& sim, const std::vector<ServoFrame>& frames) {
    sim.outbox.insert(sim.outbox.end(), frames.begin(), frames.end());
    return static_cast<int32_t>(frames.size());
}

}  // namespace

extern "C" {

ZUSIM_API void ZuSim_DefaultConfig(ZuSimConfig* config) {
    if (!config) return;
    // The values come from a default-constructed zusim::Config, so they are kept in one place.
    // version and serial stay null, which toConfig takes as the default texts.
    const zusim::Config d;
    *config = ZuSimConfig{};
    config->id = d.id;
    config->multiFrame = d.multiFrame ? 1 : 0;
    config->versionSegmentSize = d.versionSegmentSize;
    config->chunkLimit = d.chunkLimit;
    config->encoderLimit = d.encoderLimit;
    config->encoderRated = d.encoderRated;
    config->defaultSpeed = d.defaultSpeed;
    config->maxSpeed = d.maxSpeed;
    config->homingSpeed = d.homingSpeed;
    config->defaultForce = d.defaultForce;
    config->updateRate = d.updateRate;
    config->transferWord = d.transferWord;
    config->ticksPerSecond = d.ticksPerSecond;
    config->startPosition = d.startPosition;
    config->objectPosition = d.objectPosition;
    config->imageCapacity = d.imageCapacity;
    config->eraseTicks = d.eraseTicks;
    config->prepareTicks = d.prepareTicks;
    config->idChangeKey = d.idChangeKey;
    config->logCapacity = d.logCapacity;
    config->bootLogEntries = d.bootLogEntries;
    config->logSeed = d.logSeed;
}

ZUSIM_API ZuSimGripper* ZuSim_Create(const ZuSimConfig* config) {
    // Declared outside the if because config may point at it until the device is built.
    ZuSimConfig defaults;
    if (!config) {
        ZuSim_DefaultConfig(&defaults);
        config = &defaults;
    }
    // No exception may cross the C interface, so whatever the constructor throws becomes a null
    // result.
    try {
        return new ZuSimGripper(toConfig(*config));
    } catch (...) {
        return nullptr;
    }
}

ZUSIM_API void ZuSim_Destroy(ZuSimGripper* sim) {
    if (!sim) return;
    // The threads must have ended before the mutex, the taps and the device they use are freed.
    // The -1 for no running loopback does not matter here.
    ZuSim_StopLoopback(sim);
    delete sim;
}

ZUSIM_API int32_t ZuSim_GetState(ZuSimGripper* sim, ZuSimState* out) {
    if (!sim || !out) return -1;
    std::lock_guard<std::mutex> lock(sim->mutex);
    sim->withDevice([&](zusim::VirtualGripper& d) { copyState(d, *out); });
    return 0;
}

ZUSIM_API int32_t ZuSim_SetFaults(ZuSimGripper* sim, const ZuSimFaults* faults) {
    if (!sim || !faults) return -1;
    const zusim::FaultConfig f = toFaults(*faults);
    std::lock_guard<std::mutex> lock(sim->mutex);
    sim->withDevice([&](zusim::VirtualGripper& d) { d.setFaults(f); });
    return 0;
}

ZUSIM_API uint32_t ZuSim_FaultsInjected(ZuSimGripper* sim) {
    if (!sim) return 0;
    uint32_t n = 0;
    std::lock_guard<std::mutex> lock(sim->mutex);
    sim->withDevice([&](zusim::VirtualGripper& d) { n = d.faultsInjected(); });
    return n;
}

ZUSIM_API int32_t ZuSim_RaiseFault(ZuSimGripper* sim, uint8_t code) {
    if (!sim) return -1;
    std::lock_guard<std::mutex> lock(sim->mutex);
    sim->withDevice([&](zusim::VirtualGripper& d) { d.raiseFault(code); });
    return 0;
}

ZUSIM_API int32_t ZuSim_SetObjectPosition(ZuSimGripper* sim, int32_t position) {
    if (!sim) return -1;
    std::lock_guard<std::mutex> lock(sim->mutex);
    sim->withDevice([&](zusim::VirtualGripper& d) { d.setObjectPosition(position); });
    return 0;
}

ZUSIM_API int32_t ZuSim_SetMultiFrame(ZuSimGripper* sim, int32_t on) {
    if (!sim) return -1;
    std::lock_guard<std::mutex> lock(sim->mutex);
    sim->withDevice([&](zusim::VirtualGripper& d) { d.setMultiFrame(on != 0); });
    return 0;
}

ZUSIM_API size_t ZuSim_CopyInstalledImage(ZuSimGripper* sim, uint8_t* buffer, size_t capacity) {
    if (!sim) return 0;
    size_t size = 0;
    std::lock_guard<std::mutex> lock(sim->mutex);
    sim->withDevice([&](zusim::VirtualGripper& d) {
        const auto& image = d.installedImage();
        size = image.size();
        // An image of 1000 bytes with a capacity of 256 copies 256 and returns 1000, so a result
        // above capacity means a cut copy. A null buffer only asks for the size.
        if (buffer) std::memcpy(buffer, image.data(), std::min(size, capacity));
    });
    return size;
}

ZUSIM_API int32_t ZuSim_InstalledImageCrc(ZuSimGripper* sim, uint32_t* crc, uint32_t* size) {
    if (!sim || !crc || !size) return -1;
    std::lock_guard<std::mutex> lock(sim->mutex);
    // Both results are taken in one visit to the device, so the checksum and the size describe the
    // same image.
    sim->withDevice([&](zusim::VirtualGripper& d) {
        const auto& image = d.installedImage();
        *crc = zusim::crc32(image.data(), image.size());
        *size = static_cast<uint32_t>(image.size());
    });
    return 0;
}

// The mutex is released between a call that asks for the size and one that copies, and the log may
// change meanwhile. Compare the size returned by the copying call with capacity again.
ZUSIM_API size_t ZuSim_CopyLog(ZuSimGripper* sim, uint8_t* buffer, size_t capacity) {
    if (!sim) return 0;
    size_t size = 0;
    std::lock_guard<std::mutex> lock(sim->mutex);
    sim->withDevice([&](zusim::VirtualGripper& d) {
        const auto& log = d.log();
        size = log.size();
        if (buffer) std::memcpy(buffer, log.data(), std::min(size, capacity));
    });
    return size;
}

ZUSIM_API uint32_t ZuSim_Crc32(const uint8_t* data, size_t size, uint32_t crc) {
    // Null data leaves the running checksum unchanged.
    if (!data) return crc;
    return zusim::crc32(data, size, crc);
}

ZUSIM_API int32_t ZuSim_Handle(ZuSimGripper* sim, const ServoFrame* frame) {
    if (!sim || !frame) return -1;
    std::lock_guard<std::mutex> lock(sim->mutex);
    // A loopback being stopped also refuses the frame, because its threads may still be using the
    // device.
    if (sim->loop || sim->stopping) return -1;
    return queue(*sim, sim->device.handle(*frame));
}

ZUSIM_API int32_t ZuSim_Advance(ZuSimGripper* sim, uint32_t ticks) {
    if (!sim) return -1;
    std::lock_guard<std::mutex> lock(sim->mutex);
    if (sim->loop) {
        sim->loop->advance(ticks);
        return 0;
    }
    // While a loopback is being stopped the request is dropped: device time does not move, and the
    // 0 looks the same as success.
    if (sim->stopping) return 0;
    return queue(*sim, sim->device.advance(ticks));
}

ZUSIM_API int32_t ZuSim_NextFrame(ZuSimGripper* sim, ServoFrame* out) {
    if (!sim || !out) return 0;
    std::lock_guard<std::mutex> lock(sim->mutex);
    // A null argument gives the same 0, so a loop that takes frames until 0 ends in either case.
    if (sim->outbox.empty()) return 0;
    *out = sim->outbox.front();
    sim->outbox.pop_front();
    return 1;
}

ZUSIM_API uint32_t ZuSim_Now(ZuSimGripper* sim) {
    if (!sim) return 0;
    uint32_t now = 0;
    std::lock_guard<std::mutex> lock(sim->mutex);
    sim->withDevice([&](zusim::VirtualGripper& d) { now = d.now(); });
    return now;
}

ZUSIM_API ServoBus* ZuSim_StartLoopback(ZuSimGripper* sim, uint16_t hookCapacity, uint16_t listenCapacity,
                                        uint16_t tickModulus, uint32_t tickPeriodUs, uint32_t followUpWaitMs) {
    if (!sim || tickModulus == 0) return nullptr;
    std::lock_guard<std::mutex> lock(sim->mutex);
    // Two loopbacks would drive the same device, so one that is still stopping blocks a new one
    // too.
    if (sim->loop || sim->stopping) return nullptr;
    zusim::Loopback::Options options;
    options.bus.hookCapacity = hookCapacity;
    options.bus.listenCapacity = listenCapacity;
    options.bus.tickModulus = tickModulus;
    options.tickPeriod = std::chrono::microseconds(tickPeriodUs);
    (void)followUpWaitMs;  // frames are delivered as they come: the bus core's waits keep them
    // Kept in a local until it has started, so that every failure leaves sim in device-only use
    // with its outbox intact.
    std::unique_ptr<zusim::Loopback> loop;
    try {
        loop = std::make_unique<zusim::Loopback>(sim->device, options);
    } catch (...) {
        return nullptr;
    }
    // Reset before start(), so that no frame of the new loopback is lost from the counts.
    sim->sent = 0;
    sim->received = 0;
    // Runs on the loopback's sending or receive thread without the mutex, so it may touch only the
    // atomics of sim. Its plain pointer stays valid because ZuSim_Destroy stops the loopback
    // before it frees sim.
    loop->setTap([sim](zusim::Direction direction, const ServoFrame& frame) {
        (direction == zusim::Direction::Sent ? sim->sent : sim->received).fetch_add(1, std::memory_order_relaxed);
        // The acquire pairs with the release in ZuSim_SetTap, so a pair seen here is completely
        // filled. The pointer is null until a tap is first set; a removed tap is a pair whose fn
        // is null.
        if (const auto* tap = sim->tap.load(std::memory_order_acquire); tap && tap->fn)
            tap->fn(tap->context, direction == zusim::Direction::Sent ? 0 : 1, &frame);
    });
    if (!loop->start()) return nullptr;
    // Frames left from device-only use are discarded, so they cannot turn up after the loopback
    // has stopped.
    sim->outbox.clear();
    // The threads already run at this point, but the mutex is still held, so no other call finds
    // the device in use with loop still null.
    sim->loop = std::move(loop);
    return sim->loop->bus();
}

ZUSIM_API ServoBus* ZuSim_Bus(ZuSimGripper* sim) {
    if (!sim) return nullptr;
    std::lock_guard<std::mutex> lock(sim->mutex);
    return sim->loop ? sim->loop->bus() : nullptr;
}

ZUSIM_API uint16_t ZuSim_Ticks(ZuSimGripper* sim) {
    if (!sim) return 0;
    std::lock_guard<std::mutex> lock(sim->mutex);
    return sim->loop ? sim->loop->ticks() : 0;
}

ZUSIM_API int32_t ZuSim_FrameCounts(ZuSimGripper* sim, uint32_t* sent, uint32_t* received) {
    // Takes no lock. The two loads are separate, so with frames under way the counts may be from
    // slightly different moments. They stay readable after a stop, until the next start resets
    // them.
    if (!sim || !sent || !received) return -1;
    *sent = sim->sent.load(std::memory_order_relaxed);
    *received = sim->received.load(std::memory_order_relaxed);
    return 0;
}

ZUSIM_API int32_t ZuSim_SetTap(ZuSimGripper* sim, ZuSimTapFn tap, void* context) {
    if (!sim) return -1;
    std::lock_guard<std::mutex> lock(sim->mutex);
    // Each call adds a pair, removals included, and none is freed before the device. The
    // unique_ptr keeps a pair's address fixed however the deque grows.
    sim->taps.push_back(std::make_unique<ZuSimGripper::TapPair>(ZuSimGripper::TapPair{tap, context}));
    // Published only once the pair is complete and owned; the old pair stays in taps for a thread
    // that has already loaded it.
    sim->tap.store(sim->taps.back().get(), std::memory_order_release);
    return 0;
}

ZUSIM_API int32_t ZuSim_StopLoopback(ZuSimGripper* sim) {
    if (!sim) return -1;
    // Declared before the second lock, so it is destroyed after that lock is released and after
    // stopping no longer points at it.
    std::unique_ptr<zusim::Loopback> loop;
    {
        std::lock_guard<std::mutex> lock(sim->mutex);
        // A second caller gets -1 while the first is still waiting for the threads, so -1 does not
        // mean they have ended.
        if (!sim->loop) return -1;
        // From here ZuSim_Bus returns null and ZuSim_Ticks returns 0. Setting stopping under the
        // same lock leaves no moment when the device looks free.
        loop = std::move(sim->loop);
        sim->stopping = loop.get();
    }
    // Stopped without the mutex: a listener callback on the receive thread may itself be waiting
    // for it (to inspect the device), and stop() waits for that thread.
    loop->stop();
    // Taken again only after the threads have ended; clearing stopping gives the device back to
    // direct use and allows a new start.
    std::lock_guard<std::mutex> lock(sim->mutex);
    sim->stopping = nullptr;
    return 0;
}

}  // extern "C"
