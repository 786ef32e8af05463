// SPDX-License-Identifier: Apache-2.0
// zugripper: the command-line tool for the gripper. It uses the library exactly as any
// application does, over SocketCAN or against the virtual gripper in this process.
#include "args.hpp"
#include "context.hpp"
#include "defaults.hpp"
#include "interrupt.hpp"
#include "manual.hpp"
#include "protocol.hpp"
#include "report.hpp"
#include "sim_backend.hpp"
#include "socketcan_link.hpp"
#include "trace.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#if defined(_WIN32)
#include <io.h>
// Takes the tool from its command line to its exit status. run() splits the line at '+' into parts
// with parsePlan(), fills in defaults and calls each handler once with checkingOnly set, so a
// mistake in a later part is found before the first one acts. It then asks for confirmation where
// needed, opens one BusLink, real or virtual, and runs the parts in turn on it through the shared
// Context; a standalone command goes without that link. Failures travel as exceptions that run()
// turns into a message and a status, and outputChecked() finally verifies that the output was
// written.
#define ZUCLI_STDIN_IS_TERMINAL() (_isatty(_fileno(stdin)) != 0)
#else
#include <unistd.h>
#define ZUCLI_STDIN_IS_TERMINAL() (::isatty(STDIN_FILENO) != 0)
#endif

#ifndef ZUCLI_VERSION
// Used when the build defines no version. It has to be a string literal, because printVersion()
// joins it to its neighbours by literal concatenation.
#define ZUCLI_VERSION "0.0.0"
#endif

using namespace zucli;

namespace {

// Options that parsePlan() collects into Plan::common from whichever part they are given in. An
// empty second field marks an option without a value, such as --json. isCommon() searches this
// list by name, so an option missing here stays private to its part and run() does not see it
// through plan.common.
const std::vector<OptionSpec> kCommon = {
    {"device", "ID", "device identifier (default 5, or ZUGRIPPER_DEVICE)"},
    {"timeout", "MS", "reply timeout per exchange in milliseconds (default 100)"},
    {"json", "", "print results and errors as JSON, for scripts"},
    {"trace", "FILE", "write every frame sent and received to FILE in candump log format"},
    {"sim", "", "talk to the virtual gripper in this process (the default)"},
    {"can", "IFACE", "talk to a device on the SocketCAN interface IFACE (CAN FD; default: ZUGRIPPER_CAN)"},
    {"sim-faults", "LIST", "faults for the virtual gripper to show, KEY=VALUE,... such as drop=1,code=0xF2 (the keys: cli.md of the installed documents)"},
    {"quiet", "", "no progress output"},
    {"yes", "", "do not ask before set-id, set-rate --canfd/--rs485, upgrade or config restore on a real interface"},
    {"version", "", "print the tool's, the library's and the package's versions"},
    {"sim-save-image", "FILE", "", true},  // writes the image the virtual gripper stored
    {"sim-save-log", "FILE", "", true},    // writes the log the virtual gripper holds
    {"sim-status-rate", "HZ", "", true},   // the virtual gripper streams its status from the start
};

// Builds the command tree that parsing, help, completion and the manual page all work from. The
// fields of a node are its name, its arguments, its summary, its options, its children and the
// handler. A group such as "pid" has children and no handler, while a leaf such as "pid set" has a
// handler that run() calls twice: once to check the arguments and once to do the work. Where a
// range comes from allowedText(), the help takes it from the protocol code named there instead of
// repeating numbers by hand.
CommandSpec makeTree() {
    using C = CommandSpec;
    C root{"zugripper", "", "Talk to a gripper on a CAN FD bus: identify it, move it, tune it, maintain it."};
    root.details =
        "Without --can the tool talks to the virtual gripper in this process, so every command can be\n"
        "tried on a bare machine; it starts afresh with every run of the tool, so join commands with\n"
        "'+' to run them in turn on one bus:  zugripper enable + home --wait + move 8000 --wait\n"
        "Timeouts count milliseconds per exchange.\n\n" +
        environmentText() + "\n" + exitTable();
    root.children = {
        C{"info", "", "firmware version, serial-number code and motor information", {}, {}, runInfo},
        C{"scan", "", "every identifier that answers on the bus, with firmware version and serial code",
          {{"range", "FIRST-LAST", "the identifiers to try, within 1..255 (default 1-255)"},
           {"first", "ID", "first identifier to try (default 1)"},
           {"last", "ID", "last identifier to try (default 255)"},
           {"probe-timeout", "MS", "how long the devices have to answer, all at once (default 100)"}},
          {}, runScan},
        C{"status", "", "one motion status snapshot, or a live view with --watch",
          {{"watch", "", "show the periodic status frames as they arrive"},
           {"rate", "HZ", "with --watch: first set the device's status update rate, " + allowedText(ZU_CODE_UPDATE_RATE, "rate")},
           {"count", "N", "with --watch: stop after N frames"},
           {"duration", "MS", "with --watch: stop after MS milliseconds (default: until interrupted)"}},
          {}, runStatus},
        C{"enable", "", "enable motion", {}, {}, runEnable},
        C{"disable", "", "disable motion", {}, {}, runDisable},
        C{"home", "", "run the homing sequence",
          {{"value", "N", "homing direction: " + allowedText(ZU_CODE_HOME, "value") + " (default 0)"},
           {"wait", "", "follow the motion status until homing ends"},
           {"wait-limit", "MS", "with --wait: give up after MS milliseconds (default 20000)"}},
          {}, runHome},
        C{"move", "POSITION", "move the fingers to POSITION (encoder counts, 0 = fully open)",
          {{"speed", "N", "speed in counts per second (default 0: the device's own)"},
           {"force", "N", "force limit, motor current in mA (default 0: the device's own)"},
           {"mode", "N", "motion mode byte: " + allowedText(ZU_CODE_MOTION, "mode") + " (default 1)"},
           {"wait", "", "follow the motion status until the motion ends"},
           {"wait-limit", "MS", "with --wait: give up after MS milliseconds (default 20000)"}},
          {}, runMove},
        C{"stop", "", "stop the motion", {{"value", "N", allowedText(ZU_CODE_BRAKE_STOP, "value", {0, 2}) + " (default 0)"}}, {}, runStop},
        C{"brake-release", "", "release the emergency brake", {{"value", "N", allowedText(ZU_CODE_BRAKE_STOP, "value", {1}) + " (the default)"}}, {},
          runBrakeRelease},
        C{"clear-fault", "", "clear a pending fault", {}, {}, runClearFault},
        C{"pid", "", "motor loop gains", {}, {
              C{"get", "[position|speed|current]", "read the gains of one loop or of all three", {}, {}, runPidGet},
              C{"set", "position|speed|current KP KI KD", "write the gains of one loop: KP, KI, KD 0 to 65535 each (the drive's own scale)",
                {}, {}, runPidSet},
              C{"step", "TARGET", "move to TARGET while sampling the status fast; rise time, overshoot, settling",
                {{"csv", "FILE", "write the samples (time, position, speed, current) to FILE"},
                 {"plot", "FILE", "draw position and current against time into FILE (SVG)"},
                 {"plot-speed", "", "with --plot: draw the speed too, on an axis of its own"},
                 {"rate", "HZ", "status frames per second while sampling (default 1000)"},
                 {"duration", "MS", "how long to sample (default 1500)"},
                 {"speed", "N", "speed of the move (default 0: the device's own)"},
                 {"force", "N", "force limit of the move (default 0: the device's own)"},
                 {"band", "PERCENT", "settling band around the target, percent of the step (default 2)"}},
                {}, runPidStep},
          }},
        C{"protection", "", "the protection word", {}, {
              C{"get", "", "read the protection word", {}, {}, runProtectionGet},
              C{"set", "VALUE", "write the protection word", {}, {}, runProtectionSet},
          }},
        C{"comm-mode", "", "the communication mode", {}, {
              C{"get", "", "read the four mode bytes", {}, {}, runCommModeGet},
              C{"set", "B0 B1 B2 B3", "write the four mode bytes", {}, {}, runCommModeSet},
          }},
        C{"calibrate", "", "touch-sensor calibration", {}, {
              C{"run", "", "start a calibration run", {}, {}, runCalibrateRun},
              C{"adc", "", "read the sensor's ADC value", {}, {}, runCalibrateAdc},
              C{"points", "", "calibration points", {}, {
                    C{"get", "INDEX", "read point INDEX, " + allowedText(ZU_CODE_CALIBRATION_SEGMENT1, "index") + " (both segments)", {}, {},
                      runCalibratePointsGet},
                    C{"set", "INDEX WORD5 WORD9 BYTE11", "write point INDEX, " + allowedText(ZU_CODE_SET_CALIBRATION_POINT, "index") +
                      ": reference force, reference position (0 to 65535), weight (0 to 255)", {}, {}, runCalibratePointsSet},
                }},
              C{"polynomial", "", "calibration polynomial coefficients", {}, {
                    C{"get", "SELECTOR", "read coefficient SELECTOR, " + allowedText(ZU_CODE_GET_CALIBRATION_POLYNOMIAL, "selector"), {}, {},
                      runCalibratePolynomialGet},
                    C{"set", "FIRST SECOND COEFFICIENT TRAILER", "write coefficient FIRST, " +
                      allowedText(ZU_CODE_SET_CALIBRATION_POLYNOMIAL, "first") + ", with the bytes SECOND and TRAILER (0 to 255)", {}, {},
                      runCalibratePolynomialSet},
                }},
          }},
        C{"log", "", "the device log", {}, {
              C{"dump", "FILE", "upload the device log into FILE",
                {{"retries", "N", "retries per piece (default 3)"},
                 {"no-verify", "", "skip the check against the CRC-32 the device reports"}},
                {}, runLogDump},
              C{"clear", "", "erase the device log", {}, {}, runLogClear},
          }},
        C{"upgrade", "FILE", "write the firmware image FILE to the device",
          {{"retries", "N", "retries per chunk that timed out (default 3)"},
           {"chunk", "N", "largest chunk to propose, 1..60 (default 60)"},
           {"start-timeout", "MS", "timeout of the start, which may erase flash (default 2000)"}},
          {}, runUpgrade},
        C{"set-id", "NEW_ID", "give the device a new identifier, " + allowedText(ZU_CODE_SET_ID, "new_id") +
          " (later commands of the run address it)",
          {{"key", "WORD", "the 32-bit word the device asks for with the change (default 0)"}}, {}, runSetId},
        C{"set-rate", "", "set the bus rates and the status update rate",
          {{"canfd", "NOMINAL,DATA", "the CAN FD rates: nominal (arbitration) " + allowedText(ZU_CODE_CANFD_RATE, "nominal") +
                                         "; data " + allowedText(ZU_CODE_CANFD_RATE, "data")},
           {"rs485", "RATE", "the RS-485 rate: " + allowedText(ZU_CODE_RS485_RATE, "rate")},
           {"update", "HZ", "periodic status frames per second: " + allowedText(ZU_CODE_UPDATE_RATE, "rate") + " (0: none)"}},
          {}, runSetRate},
        C{"config", "", "the device's settings as one JSON document: back them up, compare them, restore them", {}, {
              C{"dump", "[FILE|-]", "read every setting the device reports into FILE (- or none: standard output)", {}, {},
                runConfigDump},
              C{"diff", "FILE", "show where the settings of FILE and the device's differ", {}, {}, runConfigDiff},
              C{"restore", "FILE", "write the settings of FILE that differ from the device's, each read back to verify",
                {{"save", "", "then store them, as 'save' does, once every one is verified"}}, {}, runConfigRestore},
          }},
        C{"save", "", "store the device's present settings so that a reset or power cycle keeps them", {}, {}, runSave},
        C{"reset", "", "restart the device (settings not saved with 'save' are lost)", {}, {}, runReset},
        C{"decode", "FILE", "decode a candump log (a --trace file, candump -L; - reads standard input)",
          {{"stats", "", "end with frames per second, bus load, round-trip histogram and retries"},
           {"bitrate", "BIT/S", "nominal bit rate for the bus load (default 1000000)"},
           {"dbitrate", "BIT/S", "data bit rate for the bus load (default 5000000)"},
           {"reply-window", "MS", "a request unanswered for this long counts as lost (default 100)"}},
          {}, runDecode, "", true},
        C{"monitor", "", "decode the traffic on --can IFACE as it happens, without sending anything",
          {{"stats", "", "end with frames per second, bus load, round-trip histogram and retries"},
           {"bitrate", "BIT/S", "nominal bit rate for the bus load (default 1000000)"},
           {"dbitrate", "BIT/S", "data bit rate for the bus load (default 5000000)"},
           {"reply-window", "MS", "a request unanswered for this long counts as lost (default 100)"},
           {"duration", "MS", "stop after MS milliseconds (default: until interrupted)"},
           {"count", "N", "stop after N frames"}},
          {}, runMonitor, "", true},
        C{"demo", "", "a tour of the tool against the virtual gripper", {}, {}, runDemo},
        C{"serve", "", "be a virtual gripper on the SocketCAN interface given with --can, until interrupted",
          {{"status-rate", "HZ", "send the periodic status frames from the start at HZ (default: once set-rate --update asks)"}},
          {}, runServe, "", true},
    };
    return root;
}

// Reports one failure in the form the caller asked for: with --json as an object on stdout, where
// a script reads its results, otherwise as text on stderr. result is null when the failure did not
// come from a library call, and the result fields are then left out. An empty attempted means that
// the run failed before any command started; the text form then drops the "failed" wording, and
// the JSON form names the reading of the command line instead.
void printFailure(const Context& ctx, const std::string& attempted, const std::string& message, int status,
                  const uint8_t* result, bool wasInterrupted = false) {
    if (ctx.json) {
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
        v.set("ok", false).set("error", error);
        std::printf("%s\n", v.json().c_str());
        std::fflush(stdout);
        return;
    }
    // Pushes out the results printed so far, so that they appear ahead of the error when stdout
    // and stderr go to the same place.
    std::fflush(stdout);
    if (attempted.empty()) std::fprintf(stderr, "zugripper: %s\n", message.c_str());
    else if (wasInterrupted) std::fprintf(stderr, "zugripper: %s interrupted: %s\n", attempted.c_str(), message.c_str());
    else std::fprintf(stderr, "zugripper: %s failed: %s\n", attempted.c_str(), message.c_str());
    if (result)
        std::fprintf(stderr, "  result %u (%s): %s\n", static_cast<unsigned>(*result), ZuResultName(*result),
                     ZuResultText(*result));
}

bool isCommon(const std::string& name) {
    for (const auto& o : kCommon)
        if (o.name == name) return true;
    return false;
}

// The command lines of one run: "a + b + c" runs a, b and c in turn on one bus (which is how the
// virtual gripper keeps its state from one command to the next). Common options given anywhere
// apply to all of them. The whole line is checked before anything is sent: every part's command,
// options and arguments, with their values (each handler runs once with nothing behind it).
struct Plan {
    // One entry per part, in the order given. parsePlan() returns with at least one, so run() may
    // use front() without asking.
    std::vector<Args> commands;
    // The common options of all parts together. Where two parts give the same one, the later wins:
    // "info --device 7 + status --device 9" leaves 9 here.
    Args common;
    // Set once help was printed; run() then ends with success without checking or running
    // anything.
    bool help = false;
};

// Splits argv at each word that is exactly "+" and parses every segment as a command line of its
// own. "zugripper enable + home --wait" becomes {zugripper, enable} and {zugripper, home, --wait}:
// argv[0] is repeated because parseArgs() expects the shape of a main() argument list. Errors in a
// part come out as exceptions, so no half-read plan reaches the caller. The pointers in a segment
// are those of argv.
Plan parsePlan(const CommandSpec& root, int argc, char** argv, bool json) {
    Plan plan;
    std::vector<const char*> segment{argv[0]};
    size_t pluses = 0;
    auto flush = [&](bool last) {
        // "+ info", "info +", "info + + status": a '+' with no command on one side of it.
        if (segment.size() == 1 && pluses > 0) {
            // Works out which side of the '+' is empty. Nothing parsed yet means that the line
            // began with '+'; otherwise last tells "info +" from "info + + status". A bare
            // "zugripper" has no '+' at all, does not come here and is left to parseArgs().
            const std::string where = plan.commands.empty() ? "before the first '+'" : last ? "after the last '+'" : "between two '+'";
            throw UsageError("no command " + where + ": '+' joins two commands, as in  zugripper enable + home --wait", {&root});
        }
        Args a = parseArgs(root, kCommon, static_cast<int>(segment.size()), segment.data());
        // The option is copied, not moved: it stays in the part as well, where the handler can
        // still read it.
        for (const auto& [name, value] : a.options)
            if (isCommon(name)) plan.common.options[name] = value;
        if (a.help) {
            std::printf("%s", json ? (helpValue(a.path, kCommon).json() + "\n").c_str() : helpText(a.path, kCommon).c_str());
            plan.help = true;
        }
        // A request for help is valid without the command's arguments, so "move -h" must not fail
        // for want of POSITION.
        if (!a.help) a.checkCount();
        plan.commands.push_back(std::move(a));
        // Starts the next segment with the program name alone; the size of 1 is what the check for
        // an empty part relies on.
        segment.assign(1, argv[0]);
    };
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "+") {
            ++pluses;
            flush(false);
            // The parts after a help request are not even parsed, so a mistake in them does not
            // hide the help.
            if (plan.help) return plan;
        } else {
            segment.push_back(argv[i]);
        }
    }
    flush(true);
    // The merged options belong to no single command; errors raised on them use the path of the
    // first part.
    plan.common.path = plan.commands.front().path;
    return plan;
}

// The package's release (the tool and the library are released together) and the library's
// protocol version text, which GetZuCanServoLibVersion returns: a fixed text that names the protocol
// interface the library implements, not the release, and stays the same from release to release.
void printVersion(bool json) {
    char library[30] = {};
    GetZuCanServoLibVersion(library);
    // The length is bounded by the buffer, so the text is taken correctly even if all 30 bytes are
    // filled and no terminator is left.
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
bool confirmed(const Context& ctx, const std::string& iface, std::string& why) {
    // Without a terminal the question could wait for ever or be answered by piped data, so the run
    // is refused and the message names --yes. front() needs at least one entry in
    // ctx.confirmations, which run() checks before it calls.
    if (!ZUCLI_STDIN_IS_TERMINAL()) {
        why = "on " + iface + " this would " + ctx.confirmations.front() +
              "; nobody can confirm that here (standard input is not a terminal): add --yes to go ahead";
        return false;
    }
    std::fprintf(stderr, "On %s this run will:\n", iface.c_str());
    for (const auto& change : ctx.confirmations) std::fprintf(stderr, "  - %s\n", change.c_str());
    std::fprintf(stderr, "Go ahead? [y/N] ");
    std::fflush(stderr);
    char answer[16] = {};
    {
        // While fgets() waits, no command is looking at the interrupt flag, so Ctrl-C would seem
        // to do nothing. The scope covers the read alone: from its end on, a first signal raises
        // the flag again, as the commands expect.
        ImmediateInterrupt asking("\nzugripper: interrupted before anything was sent\n");
        // End of input counts as no. So does a plain Enter, which leaves '\n' in answer[0]; only
        // the first character is looked at.
        if (!std::fgets(answer, sizeof answer, stdin)) answer[0] = 0;
    }
    if (answer[0] == 'y' || answer[0] == 'Y') return true;
    why = "not confirmed: nothing was sent";
    return false;
}

// "pid set": the command of part i.
std::string partName(const Plan& plan, size_t i) {
    std::string words;
    // Starts at 1 because path[0] is the root, the tool itself.
    for (size_t k = 1; k < plan.commands[i].path.size(); ++k) words += (k > 1 ? " " : "") + plan.commands[i].path[k]->name;
    return words;
}

// Parts of a chain that have not run, for the message after an interrupt.
std::string restOfChain(const Plan& plan, size_t next) {
    // Quotes the names from part next to the end. For "enable + home + move" and next = 1 the
    // result is 'home', 'move'; with next past the last part it is empty.
    std::string rest;
    for (size_t i = next; i < plan.commands.size(); ++i) rest += (rest.empty() ? "'" : ", '") + partName(plan, i) + "'";
    return rest;
}

// Runs in phases whose order matters: the early scan, the plan with its defaults, the check of all
// parts, the question, the link, and then the commands. Up to the link nothing has touched a bus,
// so a failure until then leaves the device as it was. Exceptions of the kinds caught here become
// an exit status; others go on to main().
int run(int argc, char** argv) {
    // Static, because the paths in Args and UsageError hold pointers into this tree; it has to
    // outlive the plan and any exception on its way out.
    static const CommandSpec root = makeTree();
    Plan plan;
    Context ctx;
    bool version = false;
    // --json has to be known before the real parsing, since an error found by that parsing must
    // already be printed as JSON. The scan ends at "--", after which words are no longer options.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") break;
        if (arg == "--json") ctx.json = true;
        if (arg == "--version") version = true;
    }
    // Asked by the bash completion and the build of the manual page: nothing else runs.
    if (argc >= 2 && std::string(argv[1]) == "__complete") {
        std::printf("%s", completions(root, kCommon, std::vector<std::string>(argv + 2, argv + argc)).c_str());
        return ExitOk;
    }
    if (argc == 2 && std::string(argv[1]) == "__man") {
        std::printf("%s", manPage(root, kCommon, ZUCLI_VERSION).c_str());
        return ExitOk;
    }
    // Comes before the parsing, so --version prints the versions and succeeds even next to a
    // command line that would be refused.
    if (version) {
        printVersion(ctx.json);
        return ExitOk;
    }
    // Also lowers the flag, so it has to come before the work that polls interrupted().
    installInterruptHandler();
    try {
        plan = parsePlan(root, argc, argv, ctx.json);
        if (plan.help) return ExitOk;
        // Defaults from the environment and the configuration file fill in what the command line
        // left out: in the common options and in each part, where the commands read them.
        {
            const std::string first = plan.commands.front().command().name;
            // True when the command line itself names an interface or a --sim option. It is worked
            // out before applyDefaults() changes the options, because afterwards a default could
            // not be told from something the person typed.
            bool chosen = false;
            for (const char* t : {"can", "sim", "sim-faults", "sim-save-image", "sim-save-log", "sim-status-rate"}) chosen = chosen || plan.common.has(t);
            std::vector<TakenDefault> taken;
            try {
                taken = applyDefaults(plan.common.options, chosen, first != "demo" && first != "decode");
            } catch (const std::runtime_error& e) {
                plan.common.fail(e.what());
            }
            for (const TakenDefault& d : taken) {
                // emplace() does nothing when the key exists, so a value given with the part
                // itself wins over the default.
                for (Args& a : plan.commands) a.options.emplace(d.option, d.value);
                // People stand next to the gripper: a run that reaches a real device without saying
                // so on its command line says where it goes.
                if (d.option == "can" && !ctx.json && !plan.common.has("quiet"))
                    std::fprintf(stderr, "zugripper: on %s (%s)\n", d.value.c_str(), d.source.c_str());
            }
        }
        const Args& common = plan.common;
        ctx.device = static_cast<uint8_t>(common.unsignedOption("device", 5, 255));
        ctx.timeout = static_cast<uint16_t>(common.unsignedOptionIn("timeout", 100, 1, zu::protocol::kTickModulus - 1));
        ctx.quiet = common.has("quiet");
        // serve is the exception to the rules below: it is a virtual gripper on a real interface,
        // so for it the --sim-... options and --can go together.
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
        // Every part with its values, before the transport is even opened.
        ctx.checkingOnly = true;
        // Set for the checking pass already, so a handler can tell there whether it runs alone or
        // as part of a chain.
        ctx.parts = plan.commands.size();
        // A part can change the device that later parts address, as set-id does, and the checking
        // pass follows that change. The first value is put back after the pass; otherwise the real
        // run would start by addressing an identifier that the device does not have yet.
        const uint8_t device = ctx.device;
        // Calls the handlers in chain order with no link open. Besides finding bad values, this is
        // the only time that handlers run before ctx.confirmations is read and before
        // ctx.alsoAddressed and ctx.wholeBus are handed to the link, so what a command needs there
        // has to be set during this pass.
        for (const Args& a : plan.commands) {
            try {
                a.command().run(ctx, a);
            } catch (const CommandFailure&) {
                // No bus exists yet, so a library failure here is a mistake in the handler, not in
                // the command line. Neither catch below takes a logic_error; it reaches main() and
                // ends as an internal error.
                throw std::logic_error("'" + a.command().name + "' called the library while its arguments were checked");
            }
        }
        ctx.checkingOnly = false;
        ctx.device = device;
    } catch (const UsageError& e) {
        printFailure(ctx, "", e.what(), ExitUsage, nullptr);
        // With --json the object already printed is the whole answer; the usage line would only be
        // noise for a script.
        if (!ctx.json) {
            std::string where = "zugripper";
            for (size_t i = 1; i < e.path.size(); ++i) where += " " + e.path[i]->name;
            std::fprintf(stderr, "%s\n(%s -h for help)\n", usageLine(e.path).c_str(), where.c_str());
        }
        return ExitUsage;
    } catch (const ToolFailure& e) {  // an image that cannot be read, found while checking
        printFailure(ctx, e.attempted, e.what(), e.exitStatus, nullptr);
        return e.exitStatus;
    }

    const Args& common = plan.common;
    // A standalone command gets neither a trace nor a link from here, only the interface name,
    // which may be missing for one that reads a file. Looking at the first part is enough, because
    // the check above refuses a standalone command in a chain.
    if (plan.commands.front().command().standalone) {
        try {
            ctx.transport = common.get("can");
            return plan.commands.front().command().run(ctx, plan.commands.front());
        } catch (const UsageError& e) {
            printFailure(ctx, "", e.what(), ExitUsage, nullptr);
            if (!ctx.json) std::fprintf(stderr, "%s\n", usageLine(e.path).c_str());
            return ExitUsage;
        } catch (const ToolFailure& e) {
            printFailure(ctx, e.attempted, e.what(), e.exitStatus, nullptr);
            return e.exitStatus;
        } catch (const CommandFailure& e) {
            const int status = exitForResult(e.result);
            printFailure(ctx, e.attempted, e.what(), status, &e.result);
            return status;
        } catch (const Interruption& e) {
            printFailure(ctx, e.attempted, e.what(), e.exitStatus(), nullptr, true);
            return e.exitStatus();
        }
    }
    // Asked before the link is created, so a "no" leaves the interface untouched. The virtual
    // gripper needs no question, and a run without pending confirmations does not ask one.
    if (common.has("can") && !ctx.confirmations.empty() && !common.has("yes")) {
        std::string why;
        if (!confirmed(ctx, common.get("can"), why)) {
            printFailure(ctx, "", why, ExitUsage, nullptr);
            return ExitUsage;
        }
    }

    // Lives outside the try, because the handler for Interruption needs it to name the parts that
    // did not run.
    size_t next = 0;  // the part of the chain that runs or would run next
    // In this order: the link's threads use the trace and the virtual gripper until it is gone,
    // and it outlives the try so that a failure can ask it for the transport's cause.
    TraceWriter trace;
    // Locals go in reverse order of declaration: link first, then sim, then this object, and trace
    // last. The pointer kept for an immediate exit is therefore cleared while the trace still
    // exists. Moving this declaration above trace would leave a moment in which a second signal
    // flushes a destroyed object.
    struct ExitFlush {  // no signal reaches the trace once it is gone
        ~ExitFlush() { flushOnImmediateExit(nullptr); }
    } exitFlush;
    std::unique_ptr<SimBackend> sim;
    std::unique_ptr<BusLink> link;
    try {
        std::string error;
        if (common.has("can")) {
            // Opened before the link starts, so that the first frames on the bus are in the file
            // too.
            if (common.has("trace") && !trace.open(common.get("trace"), common.get("can"), error))
                throw ToolFailure(ExitFile, "opening the trace file " + common.get("trace"), error);
            link = std::make_unique<SocketCanLink>(common.get("can"), ctx.device, ctx.timeout, trace.active() ? &trace : nullptr,
                                                   ctx.alsoAddressed, ctx.wholeBus);
            ctx.link = link.get();
            if (!link->start(error)) throw ToolFailure(ExitTransport, "opening " + common.get("can"), error);
        } else {
            // The virtual gripper's rate is known: it is this process's own device.
            const auto statusRate = static_cast<uint16_t>(common.unsignedOption("sim-status-rate", 0, 1000));
            sim = SimBackend::create(common.get("sim-faults"), ctx.device, error, statusRate);
            ctx.updateRate = statusRate;
            if (!sim) {
                // With --sim-faults given, the list is the likely reason and is reported as a
                // usage error; without it the virtual gripper itself could not start, which is a
                // transport failure.
                if (common.has("sim-faults")) common.fail("invalid --sim-faults: " + error);
                throw ToolFailure(ExitTransport, "starting the virtual gripper", error);
            }
            if (common.has("trace") && !trace.open(common.get("trace"), SimBackend::kInterface, error))
                throw ToolFailure(ExitFile, "opening the trace file " + common.get("trace"), error);
            link = sim->link(trace.active() ? &trace : nullptr, ctx.wholeBus);
            ctx.link = link.get();
            ctx.sim = sim.get();
        }
        // From here on a second signal writes out the trace before the process ends.
        if (trace.active()) flushOnImmediateExit(&trace);
        ctx.transport = link->name();
        // The virtual link is started only here; the SocketCAN link was started above, where its
        // failure can name the interface.
        if (sim && !link->start(error)) throw ToolFailure(ExitTransport, "starting the bus", error);
        ctx.bus = link->bus();

        int status = ExitOk;
        for (; next < plan.commands.size(); ++next) {
            // Catches a signal that arrived between two parts or that the previous part did not
            // act on. In "enable + home + move" with the signal seen after the first part, the
            // message reads: after 'enable' ended; not run: 'home', 'move'.
            if (interrupted())
                throw Interruption("running the command line",
                                   (next == 0 ? std::string("before the first command") : "after '" + partName(plan, next - 1) + "' ended") +
                                       "; not run: " + restOfChain(plan, next));
            status = plan.commands[next].command().run(ctx, plan.commands[next]);
            // The first part that fails ends the chain, so a move does not follow a homing that
            // went wrong. Its status becomes that of the run.
            if (status != ExitOk) break;
        }
        // The last part ended on its own while the signal came: nothing was left undone, but the
        // person asked to stop, and a script must see it.
        if (status == ExitOk && interrupted())
            throw Interruption("running the command line", "after '" + partName(plan, next - 1) + "' ended; nothing else was to run");
        // The link's threads write to the trace, so they have to end before finish() closes it,
        // and before the stored image and the log are taken from the virtual gripper.
        link->stop();
        // A trace that could not be written counts only if the commands succeeded; otherwise the
        // command's own status is the more useful one and is kept.
        if (trace.active() && !trace.finish(error) && status == ExitOk)
            throw ToolFailure(ExitFile, "writing the trace file " + common.get("trace"), error);
        if (sim) {
            if (common.has("sim-save-image") && !sim->saveImage(common.get("sim-save-image"), error))
                throw ToolFailure(ExitFile, "writing the stored image", error);
            if (common.has("sim-save-log") && !sim->saveLog(common.get("sim-save-log"), error))
                throw ToolFailure(ExitFile, "writing the virtual gripper's log", error);
        }
        return status;
    } catch (const UsageError& e) {
        printFailure(ctx, "", e.what(), ExitUsage, nullptr);
        if (!ctx.json) std::fprintf(stderr, "%s\n", usageLine(e.path).c_str());
        return ExitUsage;
    } catch (const CommandFailure& e) {
        const int status = exitForResult(e.result);
        // link is still null if the failure came before it was made; it is asked here because it
        // knows why a reply stayed away, such as an interface that went down.
        const std::string cause = link ? link->failureCause(e.result) : std::string();
        std::string message = cause.empty() ? e.what() : e.what() + ("; " + cause);
        // An interface gone away is the cause, and what the command saw (a reply that never came,
        // a send refused) only follows from it.
        if (!cause.empty() && link->gone())
            message = cause + " while the tool waited for device " + std::to_string(ctx.device) +
                      ": nothing reaches the device through it any more; bring the interface back (ip link show " + link->name() +
                      "), then run the command again";
        printFailure(ctx, e.attempted, message, status, &e.result);
        return status;
    } catch (const ToolFailure& e) {
        printFailure(ctx, e.attempted, e.what(), e.exitStatus, nullptr);
        return e.exitStatus;
    } catch (const Interruption& e) {
        std::string message = e.what();
        // Adds the parts after the interrupted one: with "enable + home + move" stopped during
        // home, next is 1 and the message ends in "; not run: 'move'". An interruption raised by
        // the loop itself already lists them, which is why that wording of attempted is left out
        // here.
        if (next < plan.commands.size() && next + 1 < plan.commands.size() && e.attempted != "running the command line")
            message += "; not run: " + restOfChain(plan, next + 1);
        printFailure(ctx, e.attempted, message, e.exitStatus(), nullptr, true);
        return e.exitStatus();
    }
}

// Results printed into a full disk or a closed pipe are lost: a run whose output did not arrive
// has not succeeded. The reason goes to stderr, the one channel left.
int outputChecked(int status) {
    // Cleared first, so that the message does not blame an old error from some earlier call.
    errno = 0;
    // Both tests are needed: the flush finds what fails only now, while ferror() remembers a write
    // that failed during the run, when nothing may be left to flush.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
    // A run that failed already keeps its own status, which tells more than the lost output does.
    if (status == ExitOk) {
        std::fprintf(stderr, "zugripper: writing the output failed: %s\n", errno ? std::strerror(errno) : "write error");
        return ExitFile;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // The output is checked after run() has returned, when its link and trace are gone and all
        // results have been printed.
        return outputChecked(run(argc, argv));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zugripper: internal error: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "zugripper: internal error\n");
    }
    // Reached only after one of the catches above, for an exception that run() does not turn into
    // a status itself.
    return ExitInternal;
}
