// SPDX-License-Identifier: Apache-2.0
#include "interrupt.hpp"

#include "trace.hpp"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
#define ZUCLI_WRITE _write
#define ZUCLI_STDERR 2
#else
#include <unistd.h>
#define ZUCLI_WRITE ::write
#define ZUCLI_STDERR STDERR_FILENO
#endif

namespace zucli {

namespace {

std::atomic<int> signalSeen{0};
std::atomic<bool> cancelRequested{false};
std::atomic<const char*> immediateLine{nullptr};
std::atomic<const TraceWriter*> exitTrace{nullptr};

void writeLine(const char* text) {
    size_t left = std::strlen(text);
    while (left > 0) {
        const auto n = ZUCLI_WRITE(ZUCLI_STDERR, text, static_cast<unsigned>(left));
        if (n <= 0) return;
        text += n;
        left -= static_cast<size_t>(n);
    }
}

extern "C" void onSignal(int sig) {
#if defined(_WIN32)
    std::signal(sig, onSignal);  // the C runtime resets the handler before it calls it
#endif
    // Only async-signal-safe calls here: atomics, write and _exit.
    if (const char* line = immediateLine.load()) {
        writeLine(line);
        std::_Exit(128 + sig);
    }
    int expected = 0;
    if (!signalSeen.compare_exchange_strong(expected, sig)) {
        // The trace writes every line as it comes; its flush says so, and is signal-safe.
        if (const TraceWriter* trace = exitTrace.load()) trace->flush();
        writeLine("\nzugripper: interrupted again: exiting at once, without waiting for the device\n");
        std::_Exit(128 + sig);
    }
}

}  // namespace

void installInterruptHandler() {
    signalSeen = 0;
#if defined(_WIN32)
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
#else
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Restarted calls: output and transport writes must not fail half way because of the flag.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif
}

bool interrupted() { return signalSeen.load() != 0 || cancelRequested.load(); }
void requestCancel() { cancelRequested = true; }
void clearCancel() { cancelRequested = false; }
int interruptSignal() { return signalSeen.load(); }
void flushOnImmediateExit(const TraceWriter* trace) { exitTrace = trace; }

ImmediateInterrupt::ImmediateInterrupt(const char* line) { immediateLine = line; }
ImmediateInterrupt::~ImmediateInterrupt() { immediateLine = nullptr; }

}  // namespace zucli
