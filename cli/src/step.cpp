// SPDX-License-Identifier: Apache-2.0
// The command tree, assembled from the families' parts, and the steps read from it.
#include "step.hpp"

#include "commands/command.hpp"
#include "defaults.hpp"
#include "ticks.hpp"

namespace zucli {

const std::vector<OptionSpec>& commonOptions() {
    static const std::vector<OptionSpec> common = [] {
        OptionSpec statusRate = numberOption("sim-status-rate", "HZ", "", 0, 1000, Default{0, "", false});
        statusRate.hidden = true;  // the virtual gripper streams its status from the start
        const Context defaults;  // what a step runs with unless told otherwise
        return std::vector<OptionSpec>{
            numberOption("device", "ID", "device identifier", 0, 255, Default{defaults.device, ", or ZUGRIPPER_DEVICE"}),
            numberOption("timeout", "MS", "reply timeout per exchange in milliseconds", 1, kLongestTimeoutMs, Default{defaults.timeout}),
            {"json", "", "print results and errors as JSON, for scripts"},
            {"trace", "FILE", "write every frame sent and received to FILE in candump log format"},
            {"sim", "", "talk to the virtual gripper in this process (the default)"},
            {"can", "IFACE", "talk to a device on the SocketCAN interface IFACE (CAN FD; default: ZUGRIPPER_CAN)"},
            {"sim-faults", "LIST",
             "faults for the virtual gripper to show, KEY=VALUE,... such as drop=1,code=0xF2 (the keys: cli.md of the installed documents)"},
            {"quiet", "", "no progress output"},
            {"yes", "", "do not ask before set-id, set-rate --canfd/--rs485, upgrade or config restore on a real interface"},
            {"version", "", "print the tool's, the library's and the package's versions"},
            {"sim-save-image", "FILE", "", true},  // writes the image the virtual gripper stored
            {"sim-save-log", "FILE", "", true},    // writes the log the virtual gripper holds
            statusRate,
        };
    }();
    return common;
}

#ifndef ZUCLI_HAVE_DASHBOARD
#ifndef ZUCLI_DASHBOARD_LEFT_OUT
#define ZUCLI_DASHBOARD_LEFT_OUT "it needs cpp-httplib, which the build did not find"
#endif
// A build without the dashboard still knows its name, and says why it has none (the build's own
// reason, from cli/dashboard/dashboard.cmake) with the exit status of a usage error.
namespace {
CommandSpec dashboardLeftOut() {
    CommandSpec c{"dashboard", "", "not in this build (built without the dashboard)"};
    c.leftOut = std::string("this zugripper was built without the dashboard: ") + ZUCLI_DASHBOARD_LEFT_OUT;
    return c;
}
}  // namespace
#endif

const CommandSpec& commandTree() {
    static const CommandSpec root = [] {
        CommandSpec r{"zugripper", "", "Talk to a gripper on a CAN FD bus: identify it, move it, tune it, maintain it."};
        r.details =
            "Without --can the tool talks to the virtual gripper in this process, so every command can be\n"
            "tried on a bare machine; it starts afresh with every run of the tool, so join commands with\n"
            "'+' to run them in turn on one bus:  zugripper enable + home --wait + move 8000 --wait\n"
            "Timeouts count milliseconds per exchange.\n\n" +
            environmentText() + "\n" + exitTable();
        for (auto family : {identityCommands, motionCommands, tuningCommands, calibrationCommands, transferCommands,
                            parameterCommands, configCommands, maintenanceCommands, busCommands, demoCommands, serveCommands})
            for (CommandSpec& c : family()) r.children.push_back(std::move(c));
#ifdef ZUCLI_HAVE_DASHBOARD
        for (CommandSpec& c : dashboardCommands()) r.children.push_back(std::move(c));
#else
        r.children.push_back(dashboardLeftOut());
#endif
        return r;
    }();
    return root;
}

std::string Step::name() const {
    std::string words;
    for (size_t k = 1; k < args.path.size(); ++k) words += (k > 1 ? " " : "") + args.path[k]->name;
    return words;
}

std::unique_ptr<Step> makeStep(const Args& args) {
    if (args.help) return nullptr;
    args.checkCount();
    const CommandSpec& command = args.command();
    if (!command.parse) throw std::logic_error("'" + command.name + "' has no step");
    return command.parse(args);
}

std::unique_ptr<Step> parseStep(const std::vector<std::string>& words) {
    // The words of one command alone: the common options belong to the Context.
    static const std::vector<OptionSpec> none;
    std::vector<const char*> argv{"zugripper"};
    for (const std::string& w : words) argv.push_back(w.c_str());
    const Args args = parseArgs(commandTree(), none, static_cast<int>(argv.size()), argv.data());
    if (args.help) throw UsageError("-h and --help ask for the help text, which is no step to run", args.path);
    std::unique_ptr<Step> step = makeStep(args);
    // On its own, as a line of one command.
    Preflight line;
    step->prepare(line);
    return step;
}

int runStep(Context& ctx, const Step& step) {
    return reportingFailures(ctx, [&] { return step.run(ctx); });
}

}  // namespace zucli
