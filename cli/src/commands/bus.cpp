// SPDX-License-Identifier: Apache-2.0
// decode and monitor: the bus as a person reads it, from a candump log or live from an interface.
#include "bus_decoder.hpp"
#include "commands/command.hpp"
#include "interrupt.hpp"

#if defined(__linux__)
#include <zugripper_socketcan.hpp>
#endif

#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>

namespace zucli {

namespace {

// The options decode and monitor share: how the decoder times the bus and pairs its frames.
std::vector<OptionSpec> decoderOptionSpecs() {
    // The names declared here are the keys decoderOptions looks up, so the two functions have to
    // change together. Both commands get the same limits and defaults from this one list.
    return {{"stats", "", "end with frames per second, bus load, round-trip histogram and retries"},
            numberOption("bitrate", "BIT/S", "nominal bit rate for the bus load", 1000, 10000000, Default{1000000}),
            numberOption("dbitrate", "BIT/S", "data bit rate for the bus load", 1000, 20000000, Default{5000000}),
            numberOption("reply-window", "MS", "a request unanswered for this long counts as lost", 1, 60000, Default{100})};
}

// Relies on the command having been declared with decoderOptionSpecs, which supplies these three
// names.
BusDecoder::Options decoderOptions(const Args& args) {
    BusDecoder::Options o;
    o.bitrate = static_cast<uint32_t>(args.number("bitrate"));
    o.dbitrate = static_cast<uint32_t>(args.number("dbitrate"));
    // The option counts milliseconds and the decoder's window seconds: the default 100 becomes
    // 0.1. The division is done in double, since integer division would turn any window below 1000
    // into 0.
    o.replyWindow = static_cast<double>(args.number("reply-window")) / 1000.0;
    return o;
}

// What the parse step hands to the run step of either command. decode leaves duration and count at
// 0, so the same type serves both.
struct View {
    std::string source;  // decode: the log ("-": standard input); monitor: the interface
    BusDecoder::Options options;
    bool stats = false;
    uint64_t duration = 0, count = 0;  // monitor: when to stop (0: not)
};

// The sink is tested first, so it takes the event even when JSON output is also asked for; that
// form carries no "ok" member, while the JSON form printed here does.
void show(const Context& ctx, const Value& event) {
    if (ctx.sink) {
        Value v = Value::object();
        v.set("frame", event);
        ctx.print(v);
    } else if (ctx.json) {
        Value v = Value::object();
        // Each event is a JSON object of its own rather than an element of one array, so output
        // can begin before the log or the traffic ends.
        v.set("ok", true).set("frame", event);
        std::printf("%s\n", v.json().c_str());
    } else {
        std::printf("%s\n", BusDecoder::line(event).c_str());
    }
}

// The text form is made from the same value as the structured one, so both show the same figures.
// It starts with an empty line to set it apart from the frames above.
void showStats(const Context& ctx, const BusDecoder& decoder) {
    Value v = Value::object();
    v.set("stats", decoder.stats());
    if (ctx.structured()) ctx.print(v);
    else std::printf("\n%s", BusDecoder::statsText(*v.find("stats")).c_str());
}

View parseDecode(const Args& args) {
    View v;
    v.options = decoderOptions(args);
    v.source = args.positional[0];
    v.stats = args.has("stats");
    return v;
}

// Each line goes through parseCandumpLine, the resulting frame through the decoder, and the events
// that come back to show. After the last line finish hands over what is left, and the statistics
// follow.
int runDecode(Context& ctx, const View& view) {
    const BusDecoder::Options& options = view.options;
    // "-": standard input, as in  candump -L can0 | zugripper decode -
    const std::string& path = view.source;
    // Declared outside the branch because in may refer to it until the function ends; for "-" it
    // simply stays unopened.
    std::ifstream file;
    if (path != "-") {
        file.open(path);
        if (!file) throw ToolFailure(ExitFile, "reading the log " + path, std::strerror(errno));
    }
    std::istream& in = path == "-" ? std::cin : file;
    BusDecoder decoder(options);
    std::string text;
    size_t number = 0, skipped = 0, frames = 0;
    while (std::getline(in, text)) {
        // Counted before any test, so blank and skipped lines count too and the messages name the
        // line as an editor numbers it, from 1.
        ++number;
        if (interrupted()) throw Interruption("decoding " + path, "stopped at line " + std::to_string(number));
        const auto frame = parseCandumpLine(text);
        if (!frame) {
            // Blank lines are passed over silently. The carriage return is in the set so that an
            // empty line of a log with CR LF endings counts as blank too.
            if (text.find_first_not_of(" \t\r") != std::string::npos) {
                // The old value of skipped is compared, so the first five bad lines each get a
                // note and later ones are just counted. With 7 bad lines there are five notes,
                // then one total after the loop.
                if (skipped++ < 5) ctx.note("line " + std::to_string(number) + " of " + path + " is no CAN frame; skipped");
            }
            continue;
        }
        ++frames;
        for (const Value& e : decoder.feed(*frame)) show(ctx, e);
        // A pipe may deliver frames slowly and live, so each one is pushed out at once; a log file
        // is left to the normal buffering, which is faster.
        if (path == "-") std::fflush(stdout);
    }
    // getline ends the loop at the end of the input and on a read error alike, and bad() tells
    // them apart. It has to come before the test for no frames, or an unreadable file would be
    // reported as one in the wrong format.
    if (in.bad()) throw ToolFailure(ExitFile, "reading the log " + path, "read error");
    // Nothing decoded is no decoded bus: a wrong file, or a format this tool does not read.
    if (frames == 0)
        throw ToolFailure(ExitFile, "decoding " + (path == "-" ? std::string("standard input") : path),
                          (number == 0   ? std::string("it holds no line")
                           : number == 1 ? std::string("its one line is no CAN frame")
                                         : "none of its " + std::to_string(number) + " lines is a CAN frame") +
                              "; expected candump log lines such as '(1798701244.674387) can0 005##1C001' (what --trace and "
                              "candump -L write) or '005#C001'");
    // The decoder may still hold events when the input ends, so they are shown before the
    // statistics close the output.
    for (const Value& e : decoder.finish()) show(ctx, e);
    if (skipped > 5) ctx.note(std::to_string(skipped) + " lines of " + path + " were no CAN frames");
    if (view.stats) showStats(ctx, decoder);
    std::fflush(stdout);
    return ExitOk;
}

#if defined(__linux__)
View parseMonitor(const Args& args) {
    View v;
    v.options = decoderOptions(args);
    v.duration = args.number("duration");
    // For both limits 0 means none, which is how runMonitor's loop condition reads them.
    v.count = args.number("count");
    // It runs alone, so the common options are its own.
    if (!args.has("can")) args.fail("monitor listens on a real interface: give --can IFACE");
    v.source = args.get("can");
    v.stats = args.has("stats");
    return v;
}

// Listens until a signal, the frame count or the duration ends the loop, and then closes the
// output as runDecode does. An interrupt is a normal end here, so pending events and the
// statistics still appear after Ctrl-C.
int runMonitor(Context& ctx, const View& view) {
    const BusDecoder::Options& options = view.options;
    const uint64_t duration = view.duration, count = view.count;
    std::string error;
    const std::string& iface = view.source;
    auto socket = zucan::Socket::open(iface, error);
    if (!socket) throw ToolFailure(ExitTransport, "opening " + iface, error);
    ctx.note("listening on " + iface + " (nothing is sent); Ctrl-C ends");
    BusDecoder decoder(options);
    // The duration is measured on the steady clock, so setting the system time while listening
    // neither shortens nor prolongs it. The frames' own times come from the system clock.
    const auto start = std::chrono::steady_clock::now();
    uint64_t seen = 0;
    while (!interrupted() && (count == 0 || seen < count) &&
           (duration == 0 || std::chrono::steady_clock::now() - start < std::chrono::milliseconds(duration))) {
        zucan::WireFrame wire;
        uint32_t errorClass = 0;
        int err = 0;
        const zucan::ReadResult got = socket->read(wire, errorClass, 50, err);
        // Taken straight after read returns, before the result is looked at, so that the time
        // spent on decoding and printing this frame does not enter its time.
        const int64_t micros =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        // A quiet bus comes back as Idle, which sends the loop round to test the signal and the
        // duration even when no frame arrives.
        if (got == zucan::ReadResult::Idle) continue;
        if (got == zucan::ReadResult::ErrorFrame) {
            // Not a frame of any node: the controller's report of a bus problem, shown as it is.
            ctx.note(zucan::describeErrorFrame(iface, errorClass, wire.data));
            continue;
        }
        // Idle and error frames are dealt with above, so anything else but a frame ends the
        // command. The exception skips finish and the statistics.
        if (got != zucan::ReadResult::Frame)
            throw ToolFailure(ExitTransport, "listening on " + iface,
                              std::string(got == zucan::ReadResult::Down ? "the interface went down: " : "read error: ") +
                                  std::strerror(err));
        const BusFrame b{wire, micros, iface};  // the frame as read, with when and where it was seen
        // Error frames and idle rounds do not get here, so --count 10 means ten real frames.
        ++seen;
        for (const Value& e : decoder.feed(b)) show(ctx, e);
        std::fflush(stdout);
    }
    for (const Value& e : decoder.finish()) show(ctx, e);
    if (view.stats) showStats(ctx, decoder);
    std::fflush(stdout);
    // The shell convention for a command ended by a signal: SIGINT, number 2, gives 130. Reaching
    // the count or the duration gives ExitOk.
    return interrupted() ? 128 + interruptSignal() : ExitOk;
}
#else
// Parsing fails before the run step can start, so the runMonitor below just keeps the command
// table the same on each platform.
[[noreturn]] View parseMonitor(const Args& args) { args.fail("monitor needs SocketCAN, which exists on Linux only"); }
int runMonitor(Context&, const View&) { return ExitInternal; }
#endif

}  // namespace

std::vector<CommandSpec> busCommands() {
    using C = CommandSpec;
    // A copy of the shared options, so the two limits added below belong to monitor alone and
    // decode does not accept them.
    std::vector<OptionSpec> monitorOptions = decoderOptionSpecs();
    monitorOptions.push_back(numberOption("duration", "MS", "stop after MS milliseconds", 0, UINT32_MAX,
                                          Default{0, "default: until interrupted", false}));
    monitorOptions.push_back(numberOption("count", "N", "stop after N frames", 0, UINT32_MAX, Default{0, "", false}));
    return {
        C{"decode", "FILE", "decode a candump log (a --trace file, candump -L; - reads standard input)", decoderOptionSpecs(), {},
          stepOf<parseDecode, runDecode>, "", true},
        C{"monitor", "", "decode the traffic on --can IFACE as it happens, without sending anything", monitorOptions, {},
          stepOf<parseMonitor, runMonitor>, "", true},
    };
}

}  // namespace zucli
