// SPDX-License-Identifier: Apache-2.0
// Interrupts: one SIGINT/SIGTERM handler for the whole run of the tool.
//
// The first signal only raises a flag. The command in progress sees it at its next step (a status
// query, a chunk, a log piece, a status frame), puts the device in a safe state where it started
// something (a motion is stopped, a log upload closed), says what it sent and where the device
// stands, and the run ends with 128 + the signal (130 for Ctrl-C) without running the rest of a
// chain. A second signal ends the process at once, with a line saying so.
#pragma once

#include <stdexcept>
#include <string>

namespace zucli {

class TraceWriter;

// Installs the handler for SIGINT and SIGTERM (once per process) and lowers the flag.
void installInterruptHandler();
// True once a signal came (the flag is lowered when the handler is installed, at the start of a run),
// or while a cancel is requested.
bool interrupted();
// A cancel from within the process (the dashboard's Stop and Cancel): the command in progress sees
// it as an interrupt and ends as it would on Ctrl-C; the run itself goes on once it is cleared.
void requestCancel();
void clearCancel();
// The signal that came (0 when none); the exit status is 128 + it.
int interruptSignal();
// The trace that an exit at once (a second signal) flushes first; null for none.
void flushOnImmediateExit(const TraceWriter* trace);

// While a scope of this kind is alive (a question to the person, before anything was sent), the
// first signal ends the process at once with the given line instead of raising the flag.
class ImmediateInterrupt {
public:
    explicit ImmediateInterrupt(const char* line);
    ~ImmediateInterrupt();
    ImmediateInterrupt(const ImmediateInterrupt&) = delete;
    ImmediateInterrupt& operator=(const ImmediateInterrupt&) = delete;
};

// A command that stopped because of a signal: what it was doing, and what it did about it and what
// the device needs now.
struct Interruption : std::runtime_error {
    Interruption(std::string what, const std::string& message)
        : std::runtime_error(message), attempted(std::move(what)) {}
    std::string attempted;
    int exitStatus() const { return 128 + (interruptSignal() ? interruptSignal() : 2); }
};

}  // namespace zucli
