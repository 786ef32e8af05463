// SPDX-License-Identifier: Apache-2.0
// zugripper serve --can IFACE: the virtual gripper as a device on a SocketCAN interface, until
// SIGINT or SIGTERM, or until the interface goes away.
#include "commands/command.hpp"
#include "sim_backend.hpp"

#include <memory>

#if defined(ZUCLI_HAVE_SIM) && defined(__linux__)

#include <zugripper_sim_can.hpp>

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace zucli {

namespace {

// It runs alone, so the common options (--can, --sim-faults, --sim-save-...) are its own.
struct Serve {
    Args args;
    std::shared_ptr<SimBackend> sim;  // made while the line is checked: its faults are checked with it
};

Serve parseServe(const Args& a) {
    // The device side of a bus, until a signal: nothing a dispatcher of steps (parseStep) runs.
    if (!a.common || a.common->empty()) a.fail("serve runs on the tool's own command line only");
    if (!a.has("can")) a.fail("serve needs the interface to answer on: --can IFACE");
    const auto rate = static_cast<uint16_t>(a.number("status-rate"));
    std::string error;
    std::shared_ptr<SimBackend> sim = SimBackend::create(a.get("sim-faults"), static_cast<uint8_t>(a.number("device")), error, rate);
    if (!sim) {
        if (a.has("sim-faults")) a.fail("invalid --sim-faults: " + error);
        throw ToolFailure(ExitTransport, "starting the virtual gripper", error);
    }
    return {a, std::move(sim)};
}

int runServe(Context& ctx, const Serve& serve) {
    const Args& a = serve.args;
    SimBackend* sim = serve.sim.get();
    std::string error;

    // SIGINT and SIGTERM are taken here, by this thread, and by no other: they are blocked before
    // the server's threads start, which inherit the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);

    zusim::CanServer server(sim->device(), {a.get("can")});
    if (!server.start(error)) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        throw ToolFailure(ExitTransport, "opening " + a.get("can"), error);
    }
    ctx.note("serving the virtual gripper as device " + std::to_string(ctx.device) + " on " + a.get("can") +
             "; Ctrl-C ends");
    int signal = 0;
    while (server.running()) {
        const timespec wait{0, 50 * 1000 * 1000};
        const int got = sigtimedwait(&stopSignals, nullptr, &wait);
        if (got > 0) {
            signal = got;
            break;
        }
    }
    const std::string cause = server.lastError();
    server.stop();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    Value v = Value::object();
    v.set("device", static_cast<unsigned>(ctx.device))
        .set("interface", a.get("can"))
        .set("requests", static_cast<unsigned long long>(server.requests()))
        .set("frames_sent", static_cast<unsigned long long>(server.framesSent()));
    if (a.has("sim-save-image") && !sim->saveImage(a.get("sim-save-image"), error))
        throw ToolFailure(ExitFile, "writing the stored image", error);
    if (a.has("sim-save-log") && !sim->saveLog(a.get("sim-save-log"), error))
        throw ToolFailure(ExitFile, "writing the virtual gripper's log", error);
    if (!cause.empty()) throw ToolFailure(ExitTransport, "serving on " + a.get("can"), cause);
    v.set("stopped_by", signal == SIGTERM ? "SIGTERM" : "SIGINT");
    ctx.print(v);
    return ExitOk;
}

}  // namespace

}  // namespace zucli

#else

namespace zucli {
namespace {
struct Serve {};
[[noreturn]] Serve parseServe(const Args& args) { args.fail("serve needs a build with the virtual gripper, on Linux"); }
int runServe(Context&, const Serve&) { return ExitInternal; }
}  // namespace
}  // namespace zucli

#endif

namespace zucli {

std::vector<CommandSpec> serveCommands() {
    return {CommandSpec{"serve", "", "be a virtual gripper on the SocketCAN interface given with --can, until interrupted",
                        {numberOption("status-rate", "HZ", "send the periodic status frames from the start at HZ", 0, 1000,
                                      Default{0, "default: once set-rate --update asks", false})},
                        {}, stepOf<parseServe, runServe>, "", true}};
}

}  // namespace zucli
