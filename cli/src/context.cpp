// SPDX-License-Identifier: Apache-2.0
// The output of a run: results as records or lines, notes for people, and failures with their
// exit status.
#include "context.hpp"

#include "args.hpp"
#include "interrupt.hpp"
#include "link.hpp"

#include <cstdio>

namespace zucli {

// Returns quietly only for ZU_RESULT_OK; any other result leaves as a CommandFailure, which
// reportingFailures turns into a message and an exit status.
void Context::checkWithin(uint8_t result, const std::string& attempted, uint16_t timeoutMs) const {
    if (result == ZU_RESULT_OK) return;
    if (result == ZU_RESULT_TIMEOUT) {
        // A code found here changes the thrown result from timeout to ZU_RESULT_MALFORMED, so the
        // exit status follows from the malformed reply too. With timeoutMs 100 the second argument
        // is 150.
        if (const auto code = strayCode(ZU_REPLY_ID_OFFSET + device, timeoutMs + 50u)) {
            char text[8];
            std::snprintf(text, sizeof text, "0x%02X", *code);
            throw CommandFailure(attempted, ZU_RESULT_MALFORMED,
                                 "reply malformed: device " + std::to_string(device) + " answered with code " + text +
                                     ", which no command uses (a reply damaged on the way), so the library took no reply and "
                                     "waited " + std::to_string(timeoutMs) + " ms; check the wiring and the termination of " +
                                     transport + ", then try again");
        }
    }
    throw CommandFailure(attempted, result, describeResult(result, device, timeoutMs, transport));
}

namespace {
// Builds a new object and leaves the caller's record as it was, since a sink receives the same
// records without "ok".
Value okRecord(const Value& record) {
    Value v = Value::object();
    v.set("ok", true);
    for (const auto& [key, member] : record.members()) v.set(key, member);
    return v;
}
}  // namespace

void Context::print(const Value& record) const {
    // A sink takes precedence over json and gets the bare record; the dashboard collects a
    // command's records this way.
    if (sink) {
        sink(record);
        return;
    }
    if (json) std::printf("%s\n", okRecord(record).json().c_str());
    else std::printf("%s", record.text().c_str());
    // Into a pipe stdout is fully buffered, so without the flush a reader would see results late.
    std::fflush(stdout);
}

void Context::note(const std::string& line) const {
    // Quiet is tested before the sink, so it silences notes there too; json is tested after it, so
    // a sink still gets notes in JSON mode.
    if (quiet) return;
    if (noteSink) {
        noteSink(line);
        return;
    }
    if (json) return;
    std::fprintf(stderr, "%s\n", line.c_str());
}

void Context::noteRecord(const Value& record) const {
    if (quiet) return;
    // Shares print's sink, so the stderr detour matters only when the tool writes its own output.
    if (sink) {
        sink(record);
        return;
    }
    if (json) std::fprintf(stderr, "%s\n", okRecord(record).json().c_str());
    else std::fprintf(stderr, "%s", record.text().c_str());
}

namespace {

// A null result means the failure did not come from a device call, and the result fields are then
// left out. An empty attempted marks a usage error.
void printFailure(const Context& ctx, const std::string& attempted, const std::string& message, int status,
                  const uint8_t* result, bool wasInterrupted = false) {
    if (ctx.structured()) {
        Value error = Value::object();
        error.set("attempted", attempted.empty() ? "reading the command line" : attempted).set("message", message);
        if (result) {
            error.set("result", static_cast<unsigned>(*result))
                .set("result_name", ZuResultName(*result))
                .set("result_text", ZuResultText(*result));
        }
        if (wasInterrupted) error.set("interrupted", true);
        error.set("exit_status", status);
        Value v = Value::object();
        // The sink's record holds "error" and no "ok"; the dashboard finds a failure by that key,
        // so renaming it would lose the message there.
        if (ctx.sink) {
            v.set("error", error);
            ctx.sink(v);
            return;
        }
        v.set("ok", false).set("error", error);
        std::printf("%s\n", v.json().c_str());
        std::fflush(stdout);
        return;
    }
    // Pushes out results printed earlier, so they stand before the failure when both streams go to
    // the same place.
    std::fflush(stdout);
    if (attempted.empty()) std::fprintf(stderr, "zugripper: %s\n", message.c_str());
    else if (wasInterrupted) std::fprintf(stderr, "zugripper: %s interrupted: %s\n", attempted.c_str(), message.c_str());
    else std::fprintf(stderr, "zugripper: %s failed: %s\n", attempted.c_str(), message.c_str());
    if (result)
        std::fprintf(stderr, "  result %u (%s): %s\n", static_cast<unsigned>(*result), ZuResultName(*result),
                     ZuResultText(*result));
}

}  // namespace

// Returns body's own status, or the status of the failure it caught and printed. Exception types
// without a handler here pass through to the caller.
int reportingFailures(const Context& ctx, const std::function<int()>& body, const FailureScene& scene) {
    try {
        return body();
    } catch (const UsageError& e) {
        printFailure(ctx, "", e.what(), ExitUsage, nullptr);
        if (!ctx.structured() && !e.path.empty()) {
            if (scene.readingCommandLine) {
                std::string where = "zugripper";
                // Starts at 1 because "zugripper" already stands for the first entry: a path of
                // three entries adds the names of the last two.
                for (size_t i = 1; i < e.path.size(); ++i) where += " " + e.path[i]->name;
                std::fprintf(stderr, "%s\n(%s -h for help)\n", usageLine(e.path).c_str(), where.c_str());
            } else {
                std::fprintf(stderr, "%s\n", usageLine(e.path).c_str());
            }
        }
        return ExitUsage;
    } catch (const CommandFailure& e) {
        // Taken from the result alone, so rewording the message below never changes the exit
        // status.
        const int status = exitForResult(e.result);
        // Without a link the cause stays empty, and the later uses of ctx.link rely on that: a
        // non-empty cause proves the pointer is set.
        const std::string cause = ctx.link ? ctx.link->failureCause(e.result) : std::string();
        std::string message = cause.empty() ? e.what() : e.what() + ("; " + cause);
        // An interface gone away is the cause, and what the command saw (a reply that never came,
        // a send refused) only follows from it.
        if (!cause.empty() && ctx.link->gone())
            message = cause + " while the tool waited for device " + std::to_string(ctx.device) +
                      ": nothing reaches the device through it any more; bring the interface back (ip link show " +
                      ctx.link->name() + "), then run the command again";
        printFailure(ctx, e.attempted, message, status, &e.result);
        return status;
    } catch (const ToolFailure& e) {
        printFailure(ctx, e.attempted, e.what(), e.exitStatus, nullptr);
        return e.exitStatus;
    } catch (const Interruption& e) {
        std::string message = e.what();
        // notRun is optional, and an empty text from it means nothing to add to the message.
        if (scene.notRun) {
            const std::string rest = scene.notRun(e.attempted);
            if (!rest.empty()) message += "; not run: " + rest;
        }
        printFailure(ctx, e.attempted, message, e.exitStatus(), nullptr, true);
        return e.exitStatus();
    }
}

}  // namespace zucli
