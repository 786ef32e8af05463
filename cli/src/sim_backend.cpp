// SPDX-License-Identifier: Apache-2.0
#include "sim_backend.hpp"

#if defined(ZUCLI_HAVE_SIM)

#include "args.hpp"
#include "report.hpp"

#include <zugripper_sim.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zucli {
namespace {

// Replaces a file that exists. An empty vector is no error: fwrite returns 0, which equals the
// size, and an empty file results.
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Closed whether or not the write succeeded, so the handle is not leaked. Its result counts
    // too, because buffered bytes may reach the disk only now and a full disk can show up here
    // first.
    const bool closed = std::fclose(f) == 0;
    if (!ok || !closed) error = path + ": write error";
    return ok && closed;
}

// "drop=1,code=0xF2,max=1": a comma-separated list of key=value. Rates are probabilities 0..1.
bool parseFaults(const std::string& list, zusim::FaultConfig& faults, int& raise, std::string& error) {
    // The pointer to member lets one loop store any rate in its field; a new rate needs only a row
    // in the table below.
    struct Rate {
        const char* key;
        double zusim::FaultRates::*field;
    };
    static const Rate rates[] = {
        {"refuse", &zusim::FaultRates::refuse},           {"drop", &zusim::FaultRates::drop},
        {"late", &zusim::FaultRates::late},               {"duplicate", &zusim::FaultRates::duplicate},
        {"corrupt-code", &zusim::FaultRates::corruptCode}, {"corrupt-flag", &zusim::FaultRates::corruptFlag},
        {"foreign", &zusim::FaultRates::foreign},         {"wrong-id", &zusim::FaultRates::wrongId},
    };
    size_t begin = 0;
    // Items are applied from left to right, so a repeated key keeps its last value. On an error
    // the items before it are already stored in faults; create then drops the whole configuration.
    // An empty list leaves everything as the caller set it.
    while (begin < list.size()) {
        size_t end = list.find(',', begin);
        // The last item has no comma after it: end becomes the list's size and begin one more,
        // which ends the loop.
        if (end == std::string::npos) end = list.size();
        const std::string item = list.substr(begin, end - begin);
        begin = end + 1;
        // Doubled and trailing commas are accepted: "drop=1,,max=1," reads as two items.
        if (item.empty()) continue;
        const size_t eq = item.find('=');
        if (eq == std::string::npos) {
            error = "'" + item + "' is not KEY=VALUE";
            return false;
        }
        const std::string key = item.substr(0, eq), value = item.substr(eq + 1);
        bool known = false;
        for (const Rate& r : rates) {
            if (key != r.key) continue;
            char* endp = nullptr;
            const double p = std::strtod(value.c_str(), &endp);
            // strtod stops at the first character it cannot use, so "0.5x" is caught by the
            // character left at endp. An empty value would pass that test as 0 and is checked on
            // its own. The range is written as a negated condition so that NaN, for which both
            // comparisons are false, is refused as well.
            if (value.empty() || *endp != '\0' || !(p >= 0 && p <= 1)) {
                error = "rate '" + item + "' must be a probability from 0 to 1";
                return false;
            }
            faults.rates.*r.field = p;
            known = true;
        }
        // The remaining keys take whole numbers, which are parsed once here before the key is
        // looked at.
        if (known) continue;
        int64_t n = 0;
        if (!parseNumber(value, n) || n < 0) {
            error = "'" + item + "' needs a non-negative number";
            return false;
        }
        // Each range is part of its key's condition, so the casts cannot cut a value off. A value
        // too large falls through to the last branch: "code=300" exceeds 0xFF and is reported
        // there, just like an unknown key.
        if (key == "seed") faults.seed = static_cast<uint64_t>(n);
        else if (key == "late-ticks" && n <= 0xFFFFFFFF) faults.lateTicks = static_cast<uint32_t>(n);
        else if (key == "foreign-count" && n <= 0xFFFF) faults.foreignCount = static_cast<uint16_t>(n);
        else if (key == "code" && n <= 0xFF) faults.onlyCode = static_cast<uint8_t>(n);
        else if (key == "skip" && n <= 0xFFFFFFFF) faults.skipReplies = static_cast<uint32_t>(n);
        else if (key == "max" && n <= 0xFFFFFFFF) faults.maxFaults = static_cast<uint32_t>(n);
        else if (key == "raise" && n <= 0xFF) raise = static_cast<int>(n);
        else {
            error = "unknown or out-of-range fault '" + item + "'";
            return false;
        }
    }
    return true;
}

class SimLink final : public BusLink {
public:
    SimLink(zusim::VirtualGripper& device, TraceWriter* trace, bool wholeBus) : loop_(device, options(wholeBus)) {
        // The tap runs for both directions, but only received frames enter recentFrames_, as a
        // request must not be taken for a reply. It captures this and the trace pointer, so both
        // have to stay valid for as long as the bus can call it.
        loop_.setTap([this, trace](zusim::Direction direction, const ServoFrame& f) {
            if (trace) trace->record(f);
            if (direction == zusim::Direction::Received) recentFrames_.note(f);
        });
    }
    bool start(std::string& error) override {
        if (loop_.start()) return true;
        error = "the in-process bus could not be set up";
        return false;
    }
    void stop() override { loop_.stop(); }
    ServoBus* bus() override { return loop_.bus(); }
    std::string name() const override { return SimBackend::kInterface; }

private:
    // Static, because it is called while loop_ is being constructed. Without wholeBus the default
    // listener capacity stays.
    static zusim::Loopback::Options options(bool wholeBus) {
        zusim::Loopback::Options o;
        if (wholeBus) o.bus.listenCapacity = kWholeBusListeners;
        return o;
    }
    zusim::Loopback loop_;
};

class Sim final : public SimBackend {
public:
    explicit Sim(const zusim::Config& config) : device_(config) {}
    std::unique_ptr<BusLink> link(TraceWriter* trace, bool wholeBus) override {
        return std::make_unique<SimLink>(device_, trace, wholeBus);
    }
    bool saveImage(const std::string& path, std::string& error) override {
        return writeFile(path, device_.installedImage(), error);
    }
    bool saveLog(const std::string& path, std::string& error) override { return writeFile(path, device_.log(), error); }
    zusim::VirtualGripper& device() override { return device_; }

private:
    zusim::VirtualGripper device_;
};

}  // namespace

std::unique_ptr<SimBackend> SimBackend::create(const std::string& faultSpec, uint8_t deviceId, std::string& error,
                                               uint16_t updateRate) {
    zusim::Config config;
    config.id = deviceId;
    config.updateRate = updateRate;
    // -1 means that no fault was asked for; 0 cannot stand for that, since "raise=0" is accepted
    // and raises code 0.
    int raise = -1;
    if (!parseFaults(faultSpec, config.faults, raise, error)) return nullptr;
    auto sim = std::make_unique<Sim>(config);
    // Raised on the finished device, while the other faults are part of the configuration it is
    // built from.
    if (raise >= 0) sim->device().raiseFault(static_cast<uint8_t>(raise));
    return sim;
}

}  // namespace zucli

#else

namespace zucli {
// Keeps the signature of the full build, so callers need no condition of their own: they get null
// and a reason, as for a fault list that is not understood.
std::unique_ptr<SimBackend> SimBackend::create(const std::string&, uint8_t, std::string& error, uint16_t) {
    error = "this build of the tool has no virtual gripper; use --can IFACE";
    return nullptr;
}
}  // namespace zucli

#endif
