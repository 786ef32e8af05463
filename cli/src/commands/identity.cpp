// SPDX-License-Identifier: Apache-2.0
// Identity: what the device is (info) and which devices answer on the bus (scan).
#include "commands/identity.hpp"

#include "commands/command.hpp"
#include "interrupt.hpp"
#include "ticks.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace zucli {

// ---- Identity -----------------------------------------------------------------------------------

Value readInfo(Context& ctx) {
    char library[30] = {};
    GetZuCanServoLibVersion(library);
    uint8_t version[64] = {};
    ctx.check(ZuFunc_GetVersion(ctx.bus, ctx.device, version, ctx.timeout), "reading the firmware version");
    // The text comes in segments, each placed at its own offset: text after a run of zero bytes
    // means a segment before it never arrived, and a part of the text is no firmware version.
    const uint8_t* end = std::find(version, version + sizeof version, uint8_t{0});
    const uint8_t* stop = version + sizeof version;
    if (std::any_of(end, stop, [](uint8_t b) { return b != 0 && b != 0xFF; }))
        throw ToolFailure(ExitProtocol, "reading the firmware version",
                          "device " + std::to_string(ctx.device) + " sent the firmware text with a segment missing");
    uint8_t serial[36] = {};
    ctx.check(ZuFunc_GetSNCode(ctx.bus, ctx.device, serial, ctx.timeout), "reading the serial-number code");
    MotionStatus motor{};
    ctx.check(ZuFunc_ReadMotorinformation(ctx.bus, ctx.device, &motor, ctx.timeout), "reading the motor information");

    Value v = deviceRecord(ctx);
    v.set("library", std::string(library, strnlen(library, sizeof library)));
    v.set("firmware", deviceText(version, sizeof version));
    v.set("serial_code", deviceText(serial, sizeof serial));
    v.set("serial_code_hex", hexBytes(serial, sizeof serial));
    v.set("motor", statusValue(motor));
    return v;
}

namespace {

int runInfo(Context& ctx, const NoValues&) {
    ctx.print(readInfo(ctx));
    return ExitOk;
}

// The answers of a scan as they come: the listener callback has no context pointer, so they go to
// the one board of the run (a scan at a time), under its lock, with a wake-up for the waiting thread.
struct ScanBoard {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<ServoFrame> answers;  // in the order they came
};
ScanBoard& scanBoard() {
    static ScanBoard board;
    return board;
}
void ZU_CALL onScanAnswer(ServoFrame frame, ListenSlot*) {
    ScanBoard& board = scanBoard();
    {
        std::lock_guard lock(board.mutex);
        board.answers.push_back(frame);
    }
    board.cv.notify_one();
}

// "A-B" within 1..255, A <= B.
bool parseRange(const std::string& text, unsigned& first, unsigned& last) {
    const size_t dash = text.find('-');
    int64_t a, b;
    if (dash == std::string::npos || !parseNumber(text.substr(0, dash), a) || !parseNumber(text.substr(dash + 1), b)) return false;
    if (a < 1 || b > 255 || a > b) return false;
    first = static_cast<unsigned>(a);
    last = static_cast<unsigned>(b);
    return true;
}

struct Scan {
    unsigned first = 0, last = 0;
    uint16_t probe = 0;
    // A scan listens to every identifier: the receive filter of a real interface admits them all.
    void prepare(Preflight& line, const Args&) const { line.wholeBus = true; }
};

Scan parseScan(const Args& args) {
    Scan s;
    if (args.has("range")) {
        if (args.has("first") || args.has("last")) args.fail("--range and --first/--last exclude each other");
        if (!parseRange(args.get("range"), s.first, s.last))
            args.fail("invalid --range '" + args.get("range") + "': expected FIRST-LAST within 1..255, such as 1-32");
    } else {
        s.first = static_cast<unsigned>(args.number("first"));
        s.last = static_cast<unsigned>(args.number("last"));
        if (s.last < s.first) args.fail("--last " + std::to_string(s.last) + " is below --first " + std::to_string(s.first));
    }
    s.probe = static_cast<uint16_t>(args.number("probe-timeout"));
    return s;
}

// Every identifier that answers: a listener for the motor-information reply (0xA0) of each
// identifier of the range, then the requests to all of them at once, sent only (timeout 0); the
// answers are taken as they come, so the whole scan takes one probe timeout after the last request,
// plus the reads of the devices found. Identifier 0 is left out: a reply to it is taken from any
// device.
int runScan(Context& ctx, const Scan& scan) {
    const unsigned first = scan.first, last = scan.last;
    const uint16_t probe = scan.probe;
    const unsigned count = last - first + 1;
    ctx.note("scanning identifiers " + std::to_string(first) + " to " + std::to_string(last) + ": " + std::to_string(count) +
             " requests at once, answers taken for " + std::to_string(probe) + " ms");

    ScanBoard& board = scanBoard();
    {
        std::lock_guard lock(board.mutex);
        board.answers.clear();
    }
    // The listeners' frame storage lives as long as they do: deleted below, on every path.
    std::vector<ServoFrame> expect(count);
    std::vector<bool> listening(count, false);
    struct Listeners {
        ServoBus* bus;
        std::vector<ServoFrame>& frames;
        std::vector<bool>& active;
        ~Listeners() {
            for (size_t i = 0; i < frames.size(); ++i)
                if (active[i]) ZuGripper_DeleteListen(bus, &frames[i]);
        }
    } listeners{ctx.bus, expect, listening};
    for (unsigned k = 0; k < count; ++k) {
        expect[k].id = ZU_REPLY_ID_OFFSET + first + k;
        expect[k].data[0] = ZU_CODE_MOTOR_INFO;
        if (ZuGripper_AddListen(ctx.bus, &expect[k], onScanAnswer) < 0)
            throw ToolFailure(ExitInternal, "scanning the bus", "no free listen slot for identifier " + std::to_string(first + k));
        listening[k] = true;
    }
    for (unsigned id = first; id <= last; ++id) {
        if (interrupted())
            throw Interruption("scanning the bus", "stopped before the request to identifier " + std::to_string(id) +
                                                       " went out; nothing else was sent");
        ctx.check(ZuFunc_ReadMotorinformation(ctx.bus, static_cast<uint8_t>(id), nullptr, 0),
                  "sending the motor-information request to identifier " + std::to_string(id));
    }
    // One probe timeout from the last request; the wait wakes for each answer and for an interrupt.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(probe);
    std::vector<ServoFrame> answers;
    {
        std::unique_lock lock(board.mutex);
        while (std::chrono::steady_clock::now() < deadline && !interrupted())
            board.cv.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
    }
    for (size_t i = 0; i < expect.size(); ++i)
        if (listening[i]) ZuGripper_DeleteListen(ctx.bus, &expect[i]);
    std::fill(listening.begin(), listening.end(), false);
    {
        std::lock_guard lock(board.mutex);
        answers.swap(board.answers);
    }
    if (interrupted())
        throw Interruption("scanning the bus", "all " + std::to_string(count) + " requests were out; " +
                                                   std::to_string(answers.size()) + " answered before the interrupt");
    // One record per identifier that answered, in identifier order; a device that answers twice
    // counts once.
    std::sort(answers.begin(), answers.end(), [](const ServoFrame& a, const ServoFrame& b) { return a.id < b.id; });
    answers.erase(std::unique(answers.begin(), answers.end(), [](const ServoFrame& a, const ServoFrame& b) { return a.id == b.id; }),
                  answers.end());
    const uint8_t home = ctx.device;
    Value devices = Value::array();
    for (const ServoFrame& answer : answers) {
        const unsigned id = answer.id - ZU_REPLY_ID_OFFSET;
        const auto dev = static_cast<uint8_t>(id);
        Value v = Value::object();
        v.set("device", id);
        uint16_t from = 0;
        const uint8_t result = AsynParse_ZuGripper_GetInfo(&answer, &from, nullptr);
        if (result != ZU_RESULT_OK) {
            v.set("answer", describeResult(result, id, probe, ctx.transport));
        } else {
            if (interrupted()) {
                ctx.device = home;
                throw Interruption("scanning the bus", "stopped before reading device " + std::to_string(id) + "; " +
                                                           std::to_string(answers.size()) + " answered");
            }
            ctx.device = dev;
            uint8_t version[64] = {};
            uint8_t serial[36] = {};
            const uint8_t rv = ZuFunc_GetVersion(ctx.bus, dev, version, ctx.timeout);
            v.set("firmware", rv == ZU_RESULT_OK ? deviceText(version, sizeof version)
                                                 : "(" + describeResult(rv, id, ctx.timeout, ctx.transport) + ")");
            const uint8_t rs = ZuFunc_GetSNCode(ctx.bus, dev, serial, ctx.timeout);
            v.set("serial_code", rs == ZU_RESULT_OK ? deviceText(serial, sizeof serial)
                                                    : "(" + describeResult(rs, id, ctx.timeout, ctx.transport) + ")");
        }
        devices.push(v);
    }
    ctx.device = home;
    Value v = Value::object();
    v.set("scanned", std::to_string(first) + ".." + std::to_string(last))
        .set("found", static_cast<unsigned>(devices.elements().size()))
        .set("devices", devices);
    ctx.print(v);
    if (devices.elements().empty())
        ctx.note("no device answered within " + std::to_string(probe) + " ms; check the wiring, the bit rates of " +
                 ctx.transport + ", or give a longer --probe-timeout");
    return ExitOk;
}

}  // namespace

std::vector<CommandSpec> identityCommands() {
    using C = CommandSpec;
    const OptionSpec first = numberOption("first", "ID", "first identifier to try", 1, 255, Default{1});
    const OptionSpec last = numberOption("last", "ID", "last identifier to try", 1, 255, Default{255});
    return {
        C{"info", "", "firmware version, serial-number code and motor information", {}, {}, stepOf<noValues, runInfo>},
        C{"scan", "", "every identifier that answers on the bus, with firmware version and serial code",
          {{"range", "FIRST-LAST",
            "the identifiers to try, within 1..255 (default " + std::to_string(*first.number->fallback) + "-" +
                std::to_string(*last.number->fallback) + ")"},
           first, last,
           numberOption("probe-timeout", "MS", "how long the devices have to answer, all at once", 1, kLongestTimeoutMs, Default{100})},
          {}, stepOf<parseScan, runScan>},
    };
}

}  // namespace zucli
