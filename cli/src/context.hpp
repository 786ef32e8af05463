// SPDX-License-Identifier: Apache-2.0
// What every step runs with: the bus, the device, the timeout, where results go, and the virtual
// gripper when the tool runs against it.
#pragma once

#include "report.hpp"
#include "value.hpp"

#include <ZuGripperLib.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zucli {

class BusLink;
class SimBackend;

struct Context {
    ServoBus* bus = nullptr;
    uint8_t device = 5;
    uint16_t timeout = 100;  // ticks = milliseconds
    bool json = false;
    bool quiet = false;  // no progress output
    std::string transport;
    SimBackend* sim = nullptr;      // null on a real bus
    const BusLink* link = nullptr;  // what the transport knows of a failure; may be null
    // The status update rate the device has, when this run set it; the device offers no way to
    // read it back.
    std::optional<uint16_t> updateRate;

    // When set, every result record goes here instead of to stdout, and every note line to
    // noteSink (with --json too; --quiet still keeps them back).
    std::function<void(const Value&)> sink;
    std::function<void(const std::string&)> noteSink;
    // Results as records (JSON or a sink), not as lines for people.
    bool structured() const { return json || static_cast<bool>(sink); }

    // Throws CommandFailure unless result is 0; attempted says what the call was for, as in
    // "reading the firmware version".
    void check(uint8_t result, const std::string& attempted) const { checkWithin(result, attempted, timeout); }
    // The same, for a call made with another timeout than the common one.
    void checkWithin(uint8_t result, const std::string& attempted, uint16_t timeoutMs) const;
    // The command's result: "label: value" lines, or one JSON object per call with --json.
    void print(const Value& record) const;
    // A line for people on stderr (progress, hints); nothing with --json or --quiet.
    void note(const std::string& line) const;
    // The command's result on stderr, when stdout carries its data (a dump to "-"); nothing with --quiet.
    void noteRecord(const Value& record) const;
};

// How a failure is reported where it was met.
struct FailureScene {
    bool readingCommandLine = false;  // a usage error names the help to read
    // What of a '+' line did not run after an interruption ("'move', 'status'"); empty: nothing.
    std::function<std::string(const std::string& attempted)> notRun;
};

// Runs body and reports what it throws (UsageError, CommandFailure, ToolFailure, Interruption) as
// the tool reports failures: the exit status each gives. The one place that turns failures into
// messages and exit statuses.
int reportingFailures(const Context& ctx, const std::function<int()>& body, const FailureScene& scene = {});

}  // namespace zucli
