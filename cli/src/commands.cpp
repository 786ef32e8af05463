// SPDX-License-Identifier: Apache-2.0
// The short commands: one library call each (a few for info), their results as records.
#include "context.hpp"
#include "interrupt.hpp"
#include "link.hpp"
#include "protocol.hpp"

#if defined(_WIN32)
#include <io.h>
#define STDOUT_IS_TERMINAL() (_isatty(_fileno(stdout)) != 0)
#else
#include <unistd.h>
#define STDOUT_IS_TERMINAL() (::isatty(STDOUT_FILENO) != 0)
#endif

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace zucli {

void Context::checkWithin(uint8_t result, const std::string& attempted, uint16_t timeoutMs) const {
    if (result == ZU_RESULT_OK) return;
    if (result == ZU_RESULT_TIMEOUT) {
        if (const auto code = link ? link->recentFrames().strayCode(ZU_REPLY_ID_OFFSET + device, timeoutMs + 50u) : std::nullopt) {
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

void Context::print(const Value& record) const {
    if (json) {
        Value v = Value::object();
        v.set("ok", true);
        for (const auto& [key, member] : record.members()) v.set(key, member);
        std::printf("%s\n", v.json().c_str());
    } else {
        std::printf("%s", record.text().c_str());
    }
    std::fflush(stdout);
}

void Context::note(const std::string& line) const {
    if (json || quiet) return;
    std::fprintf(stderr, "%s\n", line.c_str());
}

void Context::noteRecord(const Value& record) const {
    if (quiet) return;
    if (json) {
        Value v = Value::object();
        v.set("ok", true);
        for (const auto& [key, member] : record.members()) v.set(key, member);
        std::fprintf(stderr, "%s\n", v.json().c_str());
    } else {
        std::fprintf(stderr, "%s", record.text().c_str());
    }
}

void claimStandardOutput(const Context& ctx, const Args& args, const std::string& what, bool binary) {
    if (ctx.parts > 1)
        args.fail("'-' writes " + what + " to standard output, which then carries nothing else: run it on its own, or give a FILE");
    if (binary && STDOUT_IS_TERMINAL())
        args.fail("'-' writes " + what + " to standard output, which is a terminal: redirect it (... > FILE, | ...), or give a FILE");
}

namespace {

// Device text (firmware version, serial-number code): up to the first zero byte, trailing padding
// dropped, other bytes that are not printable shown as \xNN.
std::string deviceText(const uint8_t* bytes, size_t size) {
    size_t end = 0;
    while (end < size && bytes[end] != 0) ++end;
    while (end > 0 && (bytes[end - 1] == ' ' || bytes[end - 1] == 0xFF)) --end;
    std::string out;
    for (size_t i = 0; i < end; ++i) {
        if (bytes[i] >= 0x20 && bytes[i] < 0x7F) {
            out += static_cast<char>(bytes[i]);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", bytes[i]);
            out += buf;
        }
    }
    return out;
}

Value deviceRecord(const Context& ctx) {
    Value v = Value::object();
    v.set("device", static_cast<unsigned>(ctx.device));
    return v;
}

int done(const Context& ctx, const std::string& what) {
    Value v = deviceRecord(ctx);
    v.set("done", what);
    ctx.print(v);
    return ExitOk;
}

}  // namespace

namespace {
const Field& fieldOf(uint8_t code, const std::string& name) {
    const Field* f = requestField(code, name);
    if (!f) throw std::logic_error("the protocol table has no field " + name + " in the request of code " + std::to_string(code));
    return *f;
}
}  // namespace

uint64_t requestOption(const Args& args, const std::string& option, uint8_t code, const std::string& field, uint64_t fallback,
                       const std::vector<uint32_t>& only) {
    const Field& f = fieldOf(code, field);
    if (!args.has(option)) return fallback;
    const std::string text = args.get(option);
    int64_t v;
    if (!parseNumber(text, v) || v < 0 || !allows(f, static_cast<uint64_t>(v), only))
        args.fail("invalid value '" + text + "' for --" + option + ": expected " + allowedText(f, only));
    return static_cast<uint64_t>(v);
}

uint64_t requestArgument(const Args& args, size_t i, const char* what, uint8_t code, const std::string& field) {
    const Field& f = fieldOf(code, field);
    const std::string& text = args.at(i, what);
    int64_t v;
    if (!parseNumber(text, v) || v < 0 || !allows(f, static_cast<uint64_t>(v)))
        args.fail("invalid " + std::string(what) + " '" + text + "': expected " + allowedText(f));
    return static_cast<uint64_t>(v);
}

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

int runInfo(Context& ctx, const Args& args) {
    args.expectCount(0);
    if (ctx.checking()) return ExitOk;
    ctx.print(readInfo(ctx));
    return ExitOk;
}

namespace {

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

}  // namespace

// Every identifier that answers: a listener for the motor-information reply (0xA0) of each
// identifier of the range, then the requests to all of them at once, sent only (timeout 0); the
// answers are taken as they come, so the whole scan takes one probe timeout after the last request,
// plus the reads of the devices found. Identifier 0 is left out: a reply to it is taken from any
// device.
int runScan(Context& ctx, const Args& args) {
    args.expectCount(0);
    unsigned first = 1, last = 255;
    if (args.has("range")) {
        if (args.has("first") || args.has("last")) args.fail("--range and --first/--last exclude each other");
        if (!parseRange(args.get("range"), first, last))
            args.fail("invalid --range '" + args.get("range") + "': expected FIRST-LAST within 1..255, such as 1-32");
    } else {
        first = static_cast<unsigned>(args.unsignedOptionIn("first", 1, 1, 255));
        last = static_cast<unsigned>(args.unsignedOptionIn("last", 255, 1, 255));
        if (last < first) args.fail("--last " + std::to_string(last) + " is below --first " + std::to_string(first));
    }
    const auto probe = static_cast<uint16_t>(args.unsignedOptionIn("probe-timeout", 100, 1, 59999));
    if (ctx.checking()) {
        ctx.wholeBus = true;
        return ExitOk;
    }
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

int runReset(Context& ctx, const Args& args) {
    args.expectCount(0);
    if (ctx.checking()) return ExitOk;
    ctx.check(ZuFunc_Reset(ctx.bus, ctx.device, ctx.timeout), "resetting the device");
    return done(ctx, "reset");
}

// ---- Gripper actions ----------------------------------------------------------------------------

int runEnable(Context& ctx, const Args& args) {
    args.expectCount(0);
    if (ctx.checking()) return ExitOk;
    ctx.check(ZuGripper_SetMotionEnable(ctx.bus, ctx.device, 1, ctx.timeout), "enabling motion");
    return done(ctx, "motion enabled");
}

int runDisable(Context& ctx, const Args& args) {
    args.expectCount(0);
    if (ctx.checking()) return ExitOk;
    ctx.check(ZuGripper_SetMotionEnable(ctx.bus, ctx.device, 0, ctx.timeout), "disabling motion");
    return done(ctx, "motion disabled");
}

int runStop(Context& ctx, const Args& args) {
    args.expectCount(0);
    // The stop/brake code also releases the brake (1): that is brake-release's.
    const auto value = static_cast<uint8_t>(requestOption(args, "value", ZU_CODE_BRAKE_STOP, "value", 0, {0, 2}));
    if (ctx.checking()) return ExitOk;
    ctx.check(ZuGripper_Stop(ctx.bus, ctx.device, value, ctx.timeout), "stopping the motion");
    return done(ctx, "stopped");
}

int runBrakeRelease(Context& ctx, const Args& args) {
    args.expectCount(0);
    const auto value = static_cast<uint8_t>(requestOption(args, "value", ZU_CODE_BRAKE_STOP, "value", 1, {1}));
    if (ctx.checking()) return ExitOk;
    ctx.check(ZuGripper_EmergencyBrakeRelease(ctx.bus, ctx.device, value, ctx.timeout),
              "releasing the emergency brake");
    return done(ctx, "brake released");
}

int runClearFault(Context& ctx, const Args& args) {
    args.expectCount(0);
    if (ctx.checking()) return ExitOk;
    ctx.check(ZuGripper_ClearFault(ctx.bus, ctx.device, ctx.timeout), "clearing the fault");
    return done(ctx, "fault cleared");
}

// ---- Loop gains ---------------------------------------------------------------------------------

namespace {

struct Loop {
    const char* name;
    ResultCode(ZU_CALL* get)(ServoBus*, uint8_t, PidGains*, uint16_t);
    ResultCode(ZU_CALL* set)(ServoBus*, uint8_t, const PidGains*, uint16_t);
};
constexpr Loop kLoops[] = {
    {"position", ZuGripper_GetMotorPositionPid, ZuGripper_SetMotorPositionPid},
    {"speed", ZuGripper_GetMotorSpeedPid, ZuGripper_SetMotorSpeedPid},
    {"current", ZuGripper_GetMotorCurrentPid, ZuGripper_SetMotorCurrentPid},
};

const Loop& loopNamed(const Args& args, const std::string& name) {
    for (const Loop& l : kLoops)
        if (name == l.name) return l;
    args.fail("unknown loop '" + name + "': expected position, speed or current");
}

Value gainsValue(const PidGains& g) {
    Value v = Value::object();
    v.set("kp", static_cast<unsigned>(g.kp)).set("ki", static_cast<unsigned>(g.ki)).set("kd", static_cast<unsigned>(g.kd));
    return v;
}

}  // namespace

int runPidGet(Context& ctx, const Args& args) {
    if (args.positional.size() > 1) args.expectCount(1);
    const Loop* only = args.positional.empty() ? nullptr : &loopNamed(args, args.positional[0]);
    if (ctx.checking()) return ExitOk;
    Value v = deviceRecord(ctx);
    for (const Loop& l : kLoops) {
        if (only && only != &l) continue;
        PidGains g{};
        ctx.check(l.get(ctx.bus, ctx.device, &g, ctx.timeout), std::string("reading the ") + l.name + "-loop gains");
        v.set(l.name, gainsValue(g));
    }
    ctx.print(v);
    return ExitOk;
}

int runPidSet(Context& ctx, const Args& args) {
    args.expectCount(4);
    const Loop& l = loopNamed(args, args.positional[0]);
    PidGains g{};
    g.kp = static_cast<uint16_t>(args.unsignedAt(1, "KP", 0xFFFF));
    g.ki = static_cast<uint16_t>(args.unsignedAt(2, "KI", 0xFFFF));
    g.kd = static_cast<uint16_t>(args.unsignedAt(3, "KD", 0xFFFF));
    if (ctx.checking()) return ExitOk;
    ctx.check(l.set(ctx.bus, ctx.device, &g, ctx.timeout), std::string("writing the ") + l.name + "-loop gains");
    Value v = deviceRecord(ctx);
    v.set(l.name, gainsValue(g));
    ctx.print(v);
    return ExitOk;
}

// ---- Protection and communication mode ----------------------------------------------------------

int runProtectionGet(Context& ctx, const Args& args) {
    args.expectCount(0);
    uint16_t word = 0;
    if (ctx.checking()) return ExitOk;
    ctx.check(ZuGripper_GetProtectionCfg(ctx.bus, ctx.device, &word, ctx.timeout), "reading the protection word");
    Value v = deviceRecord(ctx);
    v.set("protection", Value::hex(word, 4));
    ctx.print(v);
    return ExitOk;
}

int runProtectionSet(Context& ctx, const Args& args) {
    args.expectCount(1);
    const auto word = static_cast<uint16_t>(args.unsignedAt(0, "VALUE", 0xFFFF));
    if (ctx.checking()) return ExitOk;
    ctx.check(ZuGripper_SetProtectionCfg(ctx.bus, ctx.device, word, ctx.timeout), "writing the protection word");
    Value v = deviceRecord(ctx);
    v.set("protection", Value::hex(word, 4));
    ctx.print(v);
    return ExitOk;
}

namespace {
Value modeValue(const CommMode& m) {
    Value bytes = Value::array();
    for (uint8_t b : m.bytes) bytes.push(Value::hex(b, 2));
    return bytes;
}
}  // namespace

int runCommModeGet(Context& ctx, const Args& args) {
    args.expectCount(0);
    CommMode mode{};
    if (ctx.checking()) return ExitOk;
    ctx.check(ZuGripper_GetCommMode(ctx.bus, ctx.device, &mode, ctx.timeout), "reading the communication mode");
    Value v = deviceRecord(ctx);
    v.set("comm_mode", modeValue(mode));
    ctx.print(v);
    return ExitOk;
}

int runCommModeSet(Context& ctx, const Args& args) {
    args.expectCount(4);
    CommMode mode{};
    const char* names[] = {"B0", "B1", "B2", "B3"};
    for (size_t i = 0; i < 4; ++i) mode.bytes[i] = static_cast<uint8_t>(args.unsignedAt(i, names[i], 255));
    if (ctx.checking()) return ExitOk;
    ctx.check(ZuGripper_SetCommMode(ctx.bus, ctx.device, &mode, ctx.timeout), "writing the communication mode");
    Value v = deviceRecord(ctx);
    v.set("comm_mode", modeValue(mode));
    ctx.print(v);
    return ExitOk;
}

// ---- Touch-sensor calibration -------------------------------------------------------------------

int runCalibrateRun(Context& ctx, const Args& args) {
    args.expectCount(0);
    if (ctx.checking()) return ExitOk;
    ctx.check(ZuGripper_CalibrateTouchSensor(ctx.bus, ctx.device, ctx.timeout), "starting a calibration run");
    return done(ctx, "calibration run started");
}

int runCalibrateAdc(Context& ctx, const Args& args) {
    args.expectCount(0);
    uint16_t adc = 0;
    if (ctx.checking()) return ExitOk;
    ctx.check(ZuGripper_GetTouchCalibrationAdc(ctx.bus, ctx.device, &adc, ctx.timeout), "reading the touch ADC value");
    Value v = deviceRecord(ctx);
    v.set("adc", static_cast<unsigned>(adc));
    ctx.print(v);
    return ExitOk;
}

int runCalibratePointsGet(Context& ctx, const Args& args) {
    args.expectCount(1);
    TouchCalibrationPoint p{};
    p.pointIndex = static_cast<uint8_t>(requestArgument(args, 0, "INDEX", ZU_CODE_CALIBRATION_SEGMENT1, "index"));
    const std::string what = "reading calibration point " + std::to_string(p.pointIndex);
    if (ctx.checking()) return ExitOk;
    ctx.check(ZuGripper_GetCalibrationPointSegment1(ctx.bus, ctx.device, &p, ctx.timeout), what + " (segment 1)");
    ctx.check(ZuGripper_GetCalibrationPointSegment2(ctx.bus, ctx.device, &p, ctx.timeout), what + " (segment 2)");
    Value point = Value::object();
    point.set("index", static_cast<unsigned>(p.pointIndex))
        .set("byte1", static_cast<unsigned>(p.pointByte1))
        .set("byte2", static_cast<unsigned>(p.pointByte2))
        .set("word3", static_cast<unsigned>(p.pointWord3))
        .set("word5", static_cast<unsigned>(p.pointWord5))
        .set("word7", static_cast<unsigned>(p.pointWord7))
        .set("word9", static_cast<unsigned>(p.pointWord9))
        .set("byte11", static_cast<unsigned>(p.pointByte11));
    Value v = deviceRecord(ctx);
    v.set("point", point);
    ctx.print(v);
    return ExitOk;
}

int runCalibratePointsSet(Context& ctx, const Args& args) {
    args.expectCount(4);
    TouchCalibrationPoint p{};
    p.pointIndex = static_cast<uint8_t>(requestArgument(args, 0, "INDEX", ZU_CODE_SET_CALIBRATION_POINT, "index"));
    p.pointWord5 = static_cast<uint16_t>(args.unsignedAt(1, "WORD5", 0xFFFF));
    p.pointWord9 = static_cast<uint16_t>(args.unsignedAt(2, "WORD9", 0xFFFF));
    p.pointByte11 = static_cast<uint8_t>(args.unsignedAt(3, "BYTE11", 255));
    if (ctx.checking()) return ExitOk;
    ctx.check(ZuGripper_SetCalibrationPoint(ctx.bus, ctx.device, &p, ctx.timeout),
              "writing calibration point " + std::to_string(p.pointIndex));
    return done(ctx, "calibration point " + std::to_string(p.pointIndex) + " written");
}

int runCalibratePolynomialGet(Context& ctx, const Args& args) {
    args.expectCount(1);
    const auto selector = static_cast<uint8_t>(requestArgument(args, 0, "SELECTOR", ZU_CODE_GET_CALIBRATION_POLYNOMIAL, "selector"));
    uint8_t second = 0, trailer = 0;
    float coefficient = 0;
    if (ctx.checking()) return ExitOk;
    ctx.check(ZuGripper_GetCalibrationPolynomial(ctx.bus, ctx.device, selector, &second, &coefficient, &trailer, ctx.timeout),
              "reading calibration coefficient " + std::to_string(selector));
    uint32_t bits;
    std::memcpy(&bits, &coefficient, sizeof bits);
    Value v = deviceRecord(ctx);
    v.set("selector", static_cast<unsigned>(selector))
        .set("second", static_cast<unsigned>(second))
        .set("coefficient", static_cast<double>(coefficient))
        .set("coefficient_bits", Value::hex(bits, 8))
        .set("trailer", static_cast<unsigned>(trailer));
    ctx.print(v);
    return ExitOk;
}

int runCalibratePolynomialSet(Context& ctx, const Args& args) {
    args.expectCount(4);
    const auto first = static_cast<uint8_t>(requestArgument(args, 0, "FIRST", ZU_CODE_SET_CALIBRATION_POLYNOMIAL, "first"));
    const auto second = static_cast<uint8_t>(args.unsignedAt(1, "SECOND", 255));
    const std::string& text = args.at(2, "COEFFICIENT");
    char* end = nullptr;
    const float coefficient = std::strtof(text.c_str(), &end);
    // strtof also takes "nan" and "inf", and turns a value beyond the float range into infinity:
    // none of them is a coefficient the sensor's polynomial can use.
    if (text.empty() || *end != '\0' || !std::isfinite(coefficient))
        args.fail("invalid COEFFICIENT '" + text + "': expected a finite number such as 1.25e-3");
    const auto trailer = static_cast<uint8_t>(args.unsignedAt(3, "TRAILER", 255));
    if (ctx.checking()) return ExitOk;
    ctx.check(ZuGripper_SetCalibrationPolynomial(ctx.bus, ctx.device, first, second, coefficient, trailer, ctx.timeout),
              "writing calibration coefficient " + std::to_string(first));
    return done(ctx, "calibration coefficient " + std::to_string(first) + " written");
}

// ---- Device parameters --------------------------------------------------------------------------

namespace {

// The reasons a device gives in the word of its refusal of an identifier change.
std::string idRefusalReason(uint32_t word) {
    switch (word) {
    case 1: return "identifier 0 is reserved; choose 1 to 255";
    case 2: return "wrong key; give the device's key with --key WORD";
    case 3: return "the device is busy; try again when it is idle";
    default: return "a reason this tool does not know; see the device's documentation";
    }
}

// "1000000,5000000": two rates.
bool parseRatePair(const std::string& text, uint32_t& nominal, uint32_t& data) {
    const size_t comma = text.find(',');
    int64_t n, d;
    if (comma == std::string::npos || !parseNumber(text.substr(0, comma), n) || !parseNumber(text.substr(comma + 1), d) ||
        n <= 0 || d <= 0 || n > 0xFFFFFFFFll || d > 0xFFFFFFFFll)
        return false;
    nominal = static_cast<uint32_t>(n);
    data = static_cast<uint32_t>(d);
    return true;
}

}  // namespace

int runSetId(Context& ctx, const Args& args) {
    args.expectCount(1);
    const auto newId = static_cast<uint8_t>(requestArgument(args, 0, "NEW_ID", ZU_CODE_SET_ID, "new_id"));
    uint32_t word = static_cast<uint32_t>(args.unsignedOption("key", 0, 0xFFFFFFFF));
    if (ctx.checking()) {
        ctx.needConfirmation("give device " + std::to_string(ctx.device) + " the identifier " + std::to_string(newId) +
                             " (it then answers only to " + std::to_string(newId) + ")");
        ctx.device = newId;  // the later parts of the command line address it
        ctx.alsoAddressed.push_back(newId);
        return ExitOk;
    }
    const std::string what = "setting the identifier of device " + std::to_string(ctx.device) + " to " + std::to_string(newId);
    const uint8_t result = ZuParam_SetID(ctx.bus, ctx.device, newId, &word, ctx.timeout);
    if (result == ZU_RESULT_REFUSED) {
        // A refusal carries the device's 32-bit reason; the device keeps its identifier.
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", word);
        throw CommandFailure(what, result,
                             "device " + std::to_string(ctx.device) + " refused the new identifier (reason " + code + ": " +
                                 idRefusalReason(word) + "); it keeps identifier " + std::to_string(ctx.device));
    }
    ctx.check(result, what);
    Value v = deviceRecord(ctx);
    v.set("new_device", static_cast<unsigned>(newId));
    ctx.print(v);
    // The device answers from its new identifier at once; the commands that follow address it.
    ctx.device = newId;
    ctx.note("the device now answers as " + std::to_string(newId) + ": address it with --device " + std::to_string(newId) +
             " from now on");
    return ExitOk;
}

int runSetRate(Context& ctx, const Args& args) {
    args.expectCount(0);
    if (!args.has("canfd") && !args.has("rs485") && !args.has("update")) args.fail("give --canfd, --rs485 or --update");
    uint32_t nominal = 0, data = 0;
    if (args.has("canfd")) {
        if (!parseRatePair(args.get("canfd"), nominal, data))
            args.fail("invalid --canfd '" + args.get("canfd") + "': expected NOMINAL,DATA in bit/s, such as 1000000,5000000");
        const std::string why = refusedValues(ZU_CODE_CANFD_RATE, {{"nominal", nominal}, {"data", data}});
        if (!why.empty()) args.fail("invalid --canfd '" + args.get("canfd") + "': " + why);
    }
    const auto rs485 = static_cast<uint32_t>(requestOption(args, "rs485", ZU_CODE_RS485_RATE, "rate", 0));
    const auto update = static_cast<uint16_t>(requestOption(args, "update", ZU_CODE_UPDATE_RATE, "rate", 0));
    if (ctx.checking()) {
        const std::string dev = "device " + std::to_string(ctx.device);
        if (args.has("canfd"))
            ctx.needConfirmation("set the CAN FD rates of " + dev + " to " + std::to_string(nominal) + " and " +
                                 std::to_string(data) + " bit/s (this interface must then run at them to reach it)");
        if (args.has("rs485")) ctx.needConfirmation("set the RS-485 rate of " + dev + " to " + std::to_string(rs485) + " bit/s");
        // The update rate changes no way of reaching the device, and the next set-rate undoes it.
        return ExitOk;
    }
    Value v = deviceRecord(ctx);
    if (args.has("canfd")) {
        ctx.check(ZuParam_SetCanFDBaudRate(ctx.bus, ctx.device, nominal, data, ctx.timeout), "setting the CAN FD rates");
        v.set("canfd_nominal", static_cast<unsigned long long>(nominal)).set("canfd_data", static_cast<unsigned long long>(data));
        if (!ctx.sim)
            ctx.note("device " + std::to_string(ctx.device) + " now expects " + std::to_string(nominal) + "," +
                     std::to_string(data) + " bit/s; set the interface to match: ip link set " + ctx.transport +
                     " type can bitrate " + std::to_string(nominal) + " dbitrate " + std::to_string(data) + " fd on");
    }
    if (args.has("rs485")) {
        ctx.check(ZuParam_SetRS485BaudRate(ctx.bus, ctx.device, rs485, ctx.timeout), "setting the RS-485 rate");
        v.set("rs485", static_cast<unsigned long long>(rs485));
    }
    if (args.has("update")) {
        ctx.check(ZuParam_SetUpateRate(ctx.bus, ctx.device, update, nullptr, ctx.timeout), "setting the update rate");
        ctx.updateRate = update;
        v.set("update", static_cast<unsigned>(update));
    }
    ctx.print(v);
    return ExitOk;
}

// Persist and apply: the device stores its live settings (loop gains, protection, modes, rates) so
// that a reset or a power cycle keeps them. The reply's data[1] is the success flag; its data[2]
// the device's own word (the virtual gripper counts its saves there).
unsigned saveSettings(Context& ctx) {
    uint16_t word = 0;
    const std::string what = "saving the settings of device " + std::to_string(ctx.device);
    ctx.check(ZuGripper_PersistAndApplyGripperSettings(ctx.bus, ctx.device, &word, ctx.timeout), what);
    if ((word & 0xFF) == 0)
        throw CommandFailure(what, ZU_RESULT_REFUSED,
                             "device " + std::to_string(ctx.device) +
                                 " answered the save with flag 0: it did not store its settings, and a reset brings back the "
                                 "previously saved ones; check its state (status) and try again");
    return word >> 8;
}

int runSave(Context& ctx, const Args& args) {
    args.expectCount(0);
    if (ctx.checking()) return ExitOk;
    const unsigned word = saveSettings(ctx);
    Value v = deviceRecord(ctx);
    v.set("done", "settings saved").set("device_word", word);
    ctx.print(v);
    return ExitOk;
}

}  // namespace zucli
