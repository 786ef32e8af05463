// SPDX-License-Identifier: Apache-2.0
// zugripper: the command-line tool for the gripper. It uses the library exactly as any
// application does, over SocketCAN or against the virtual gripper in this process.
#include "args.hpp"
#include "context.hpp"
#include "defaults.hpp"
#include "interrupt.hpp"
#include "manual.hpp"
#include "report.hpp"
#include "session.hpp"
#include "sim_backend.hpp"
#include "step.hpp"
#include "trace.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#if defined(_WIN32)
#include <io.h>
#define ZUCLI_STDIN_IS_TERMINAL() (_isatty(_fileno(stdin)) != 0)
#else
#include <unistd.h>
#define ZUCLI_STDIN_IS_TERMINAL() (::isatty(STDIN_FILENO) != 0)
#endif

#ifndef ZUCLI_VERSION
#define ZUCLI_VERSION "0.0.0"
#endif

using namespace zucli;

namespace {

bool isCommon(const std::string& name) {
    for (const auto& o : commonOptions())
        if (o.name == name) return true;
    return false;
}

// The command lines of one run: "a + b + c" runs a, b and c in turn on one bus (which is how the
// virtual gripper keeps its state from one command to the next). Common options given anywhere
// apply to all of them. The whole line is checked before anything is sent: every part's command,
// options and arguments, with their values, read into the steps that run later.
struct Plan {
    std::vector<Args> commands;
    Args common;
    bool help = false;
};

Plan parsePlan(const CommandSpec& root, int argc, char** argv, bool json) {
    Plan plan;
    std::vector<const char*> segment{argv[0]};
    size_t pluses = 0;
    auto flush = [&](bool last) {
        // "+ info", "info +", "info + + status": a '+' with no command on one side of it.
        if (segment.size() == 1 && pluses > 0) {
            const std::string where = plan.commands.empty() ? "before the first '+'" : last ? "after the last '+'" : "between two '+'";
            throw UsageError("no command " + where + ": '+' joins two commands, as in  zugripper enable + home --wait", {&root});
        }
        Args a = parseArgs(root, commonOptions(), static_cast<int>(segment.size()), segment.data());
        for (const auto& [name, value] : a.options)
            if (isCommon(name)) plan.common.options[name] = value;
        if (a.help) {
            std::printf("%s", json ? (helpValue(a.path, commonOptions()).json() + "\n").c_str() : helpText(a.path, commonOptions()).c_str());
            plan.help = true;
        }
        if (!a.help) a.checkCount();
        plan.commands.push_back(std::move(a));
        segment.assign(1, argv[0]);
    };
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "+") {
            ++pluses;
            flush(false);
            if (plan.help) return plan;
        } else {
            segment.push_back(argv[i]);
        }
    }
    flush(true);
    plan.common.path = plan.commands.front().path;
    plan.common.common = &commonOptions();
    return plan;
}

// The package's release (the tool and the library are released together) and the library's
// protocol version text, which GetZuCanServoLibVersion returns: a fixed text that names the protocol
// interface the library implements, not the release, and stays the same from release to release.
void printVersion(bool json) {
    char library[30] = {};
    GetZuCanServoLibVersion(library);
    const std::string text(library, strnlen(library, sizeof library));
    const char* note = "the protocol library's version text that GetZuCanServoLibVersion returns; it names the protocol "
                       "interface, not the release";
    if (json) {
        Value v = Value::object();
        v.set("ok", true)
            .set("tool", "zugripper " ZUCLI_VERSION)
            .set("package", "ZuGripperLib " ZUCLI_VERSION)
            .set("library", text)
            .set("library_note", note);
        std::printf("%s\n", v.json().c_str());
    } else {
        std::printf("zugripper " ZUCLI_VERSION "\npackage: ZuGripperLib " ZUCLI_VERSION " (the release of the tool and the library)\n"
                    "library: %s (%s)\n",
                    text.c_str(), note);
    }
}

// The changes that decide how the device is reached, asked for on a terminal before anything is
// sent. False (with the reason in why) when the person says no or nobody can be asked.
bool confirmed(const Preflight& line, const std::string& iface, std::string& why) {
    if (!ZUCLI_STDIN_IS_TERMINAL()) {
        why = "on " + iface + " this would " + line.confirmations.front() +
              "; nobody can confirm that here (standard input is not a terminal): add --yes to go ahead";
        return false;
    }
    std::fprintf(stderr, "On %s this run will:\n", iface.c_str());
    for (const auto& change : line.confirmations) std::fprintf(stderr, "  - %s\n", change.c_str());
    std::fprintf(stderr, "Go ahead? [y/N] ");
    std::fflush(stderr);
    char answer[16] = {};
    {
        ImmediateInterrupt asking("\nzugripper: interrupted before anything was sent\n");
        if (!std::fgets(answer, sizeof answer, stdin)) answer[0] = 0;
    }
    if (answer[0] == 'y' || answer[0] == 'Y') return true;
    why = "not confirmed: nothing was sent";
    return false;
}

// Parts of a chain that have not run, for the message after an interrupt.
std::string restOfChain(const std::vector<std::unique_ptr<Step>>& steps, size_t next) {
    std::string rest;
    for (size_t i = next; i < steps.size(); ++i) rest += (rest.empty() ? "'" : ", '") + steps[i]->name() + "'";
    return rest;
}

int run(int argc, char** argv) {
    const CommandSpec& root = commandTree();
    Context ctx;
    bool version = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") break;
        if (arg == "--json") ctx.json = true;
        if (arg == "--version") version = true;
    }
    // Asked by the bash completion and the build of the manual page: nothing else runs.
    if (argc >= 2 && std::string(argv[1]) == "__complete") {
        std::printf("%s", completions(root, commonOptions(), std::vector<std::string>(argv + 2, argv + argc)).c_str());
        return ExitOk;
    }
    if (argc == 2 && std::string(argv[1]) == "__man") {
        std::printf("%s", manPage(root, commonOptions(), ZUCLI_VERSION).c_str());
        return ExitOk;
    }
    if (version) {
        printVersion(ctx.json);
        return ExitOk;
    }
    installInterruptHandler();

    // The whole line, read into its steps before the transport is even opened: nothing runs yet.
    Plan plan;
    std::vector<std::unique_ptr<Step>> steps;
    Preflight line;
    const int checked = reportingFailures(ctx, [&] {
        plan = parsePlan(root, argc, argv, ctx.json);
        if (plan.help) return ExitOk;
        // Defaults from the environment and the configuration file fill in what the command line
        // left out: in the common options and in each part, where the commands read them.
        {
            const std::string first = plan.commands.front().command().name;
            bool chosen = false;
            for (const char* t : {"can", "sim", "sim-faults", "sim-save-image", "sim-save-log", "sim-status-rate"}) chosen = chosen || plan.common.has(t);
            std::vector<TakenDefault> taken;
            try {
                taken = applyDefaults(plan.common.options, chosen, first != "demo" && first != "decode");
            } catch (const std::runtime_error& e) {
                plan.common.fail(e.what());
            }
            for (const TakenDefault& d : taken) {
                for (Args& a : plan.commands) a.options.emplace(d.option, d.value);
                // People stand next to the gripper: a run that reaches a real device without saying
                // so on its command line says where it goes.
                if (d.option == "can" && !ctx.json && !plan.common.has("quiet"))
                    std::fprintf(stderr, "zugripper: on %s (%s)\n", d.value.c_str(), d.source.c_str());
            }
        }
        const Args& common = plan.common;
        ctx.device = static_cast<uint8_t>(common.number("device"));
        ctx.timeout = static_cast<uint16_t>(common.number("timeout"));
        ctx.quiet = common.has("quiet");
        const bool serving = plan.commands.front().command().name == "serve";
        if (serving && plan.commands.size() != 1) plan.commands.front().fail("serve runs alone, not joined with '+'");
        if (common.has("can") && common.has("sim")) common.fail("--can and --sim exclude each other");
        if (!serving && common.has("can") && (common.has("sim-faults") || common.has("sim-save-image") || common.has("sim-save-log") ||
                                              common.has("sim-status-rate")))
            common.fail("the --sim-... options need the virtual gripper, not --can");
        for (const Args& a : plan.commands) {
            if (common.has("can") && a.command().name == "demo") a.fail("demo runs against the virtual gripper only");
            if (a.command().standalone && plan.commands.size() > 1)
                a.fail(a.command().name + " runs on its own: it cannot be joined with '+'");
        }
        // Every part with its values, in turn: what each needs of the line is known before the next.
        line.device = ctx.device;
        line.parts = plan.commands.size();
        for (const Args& a : plan.commands) {
            steps.push_back(makeStep(a));
            steps.back()->prepare(line);
        }
        return ExitOk;
    }, FailureScene{true, {}});
    if (checked != ExitOk || plan.help) return checked;

    const Args& common = plan.common;
    if (steps.front()->args.command().standalone) {
        ctx.transport = common.get("can");
        return runStep(ctx, *steps.front());
    }
    if (common.has("can") && !line.confirmations.empty() && !common.has("yes")) {
        // A refusal names no command: no usage line follows it.
        const int answer = reportingFailures(ctx, [&] {
            std::string why;
            if (!confirmed(line, common.get("can"), why)) throw UsageError(why, {});
            return ExitOk;
        });
        if (answer != ExitOk) return answer;
    }

    size_t next = 0;  // the part of the chain that runs or would run next
    // In this order: the link's threads use the trace and the virtual gripper until it is gone,
    // and it outlives the run so that a failure can ask it for the transport's cause.
    TraceWriter trace;
    struct ExitFlush {  // no signal reaches the trace once it is gone
        ~ExitFlush() { flushOnImmediateExit(nullptr); }
    } exitFlush;
    std::unique_ptr<SimBackend> sim;
    std::unique_ptr<BusLink> link;
    FailureScene scene;
    scene.notRun = [&](const std::string& attempted) {
        return next + 1 < steps.size() && attempted != "running the command line" ? restOfChain(steps, next + 1) : std::string();
    };
    return reportingFailures(ctx, [&] {
        std::string error;
        if (common.has("can")) {
            if (common.has("trace") && !trace.open(common.get("trace"), common.get("can"), error))
                throw ToolFailure(ExitFile, "opening the trace file " + common.get("trace"), error);
            link = std::make_unique<Session>(common.get("can"), ctx.device, ctx.timeout, trace.active() ? &trace : nullptr,
                                             line.alsoAddressed, line.wholeBus);
            ctx.link = link.get();
            if (!link->start(error)) throw ToolFailure(ExitTransport, "opening " + common.get("can"), error);
        } else {
            // The virtual gripper's rate is known: it is this process's own device.
            const auto statusRate = static_cast<uint16_t>(common.number("sim-status-rate"));
            sim = SimBackend::create(common.get("sim-faults"), ctx.device, error, statusRate);
            ctx.updateRate = statusRate;
            if (!sim) {
                if (common.has("sim-faults")) common.fail("invalid --sim-faults: " + error);
                throw ToolFailure(ExitTransport, "starting the virtual gripper", error);
            }
            if (common.has("trace") && !trace.open(common.get("trace"), SimBackend::kInterface, error))
                throw ToolFailure(ExitFile, "opening the trace file " + common.get("trace"), error);
            link = sim->link(trace.active() ? &trace : nullptr, line.wholeBus);
            ctx.link = link.get();
            ctx.sim = sim.get();
        }
        if (trace.active()) flushOnImmediateExit(&trace);
        ctx.transport = link->name();
        if (sim && !link->start(error)) throw ToolFailure(ExitTransport, "starting the bus", error);
        ctx.bus = link->bus();

        int status = ExitOk;
        for (; next < steps.size(); ++next) {
            if (interrupted())
                throw Interruption("running the command line",
                                   (next == 0 ? std::string("before the first command") : "after '" + steps[next - 1]->name() + "' ended") +
                                       "; not run: " + restOfChain(steps, next));
            status = steps[next]->run(ctx);
            if (status != ExitOk) break;
        }
        // The last part ended on its own while the signal came: nothing was left undone, but the
        // person asked to stop, and a script must see it.
        if (status == ExitOk && interrupted())
            throw Interruption("running the command line", "after '" + steps[next - 1]->name() + "' ended; nothing else was to run");
        link->stop();
        if (trace.active() && !trace.finish(error) && status == ExitOk)
            throw ToolFailure(ExitFile, "writing the trace file " + common.get("trace"), error);
        if (sim) {
            if (common.has("sim-save-image") && !sim->saveImage(common.get("sim-save-image"), error))
                throw ToolFailure(ExitFile, "writing the stored image", error);
            if (common.has("sim-save-log") && !sim->saveLog(common.get("sim-save-log"), error))
                throw ToolFailure(ExitFile, "writing the virtual gripper's log", error);
        }
        return status;
    }, scene);
}

// Results printed into a full disk or a closed pipe are lost: a run whose output did not arrive
// has not succeeded. The reason goes to stderr, the one channel left.
int outputChecked(int status) {
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
    if (status == ExitOk) {
        std::fprintf(stderr, "zugripper: writing the output failed: %s\n", errno ? std::strerror(errno) : "write error");
        return ExitFile;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return outputChecked(run(argc, argv));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zugripper: internal error: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "zugripper: internal error\n");
    }
    return ExitInternal;
}
