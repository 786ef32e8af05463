#include "interrupt.hpp"

#include "trace.hpp"

#include <atomic>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace zucli {

namespace {

std::atomic<int> signalSeen{0};
std::atomic<const char*> immediateLine{nullptr};
std::atomic<const TraceWriter*> exitTrace{nullptr};

void writeLine(const char* text) {
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, text, left);
        if (n <= 0) return;
        text += n;
        left -= static_cast<size_t>(n);
    }
}

extern "C" void onSignal(int sig) {
    // Only async-signal-safe calls here: atomics, write and _exit.
    if (const char* line = immediateLine.load()) {
        writeLine(line);
        ::_exit(128 + sig);
    }
    int expected = 0;
    if (!signalSeen.compare_exchange_strong(expected, sig)) {
        // The trace writes every line as it comes; its flush says so, and is signal-safe.
        if (const TraceWriter* trace = exitTrace.load()) trace->flush();
        writeLine("\nzugripper: interrupted again: exiting at once, without waiting for the device\n");
        ::_exit(128 + sig);
    }
}

}  // namespace

void installInterruptHandler() {
    signalSeen = 0;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Restarted calls: output and transport writes must not fail half way because of the flag.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool interrupted() { return signalSeen.load() != 0; }
int interruptSignal() { return signalSeen.load(); }
void flushOnImmediateExit(const TraceWriter* trace) { exitTrace = trace; }

ImmediateInterrupt::ImmediateInterrupt(const char* line) { immediateLine = line; }
ImmediateInterrupt::~ImmediateInterrupt() { immediateLine = nullptr; }

}  // namespace zucli
