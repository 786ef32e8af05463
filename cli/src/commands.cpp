// The short commands: one library call each (a few for info), their results as records.
#include "context.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace zucli {

void Context::checkWithin(uint8_t result, const std::string& attempted, uint16_t timeoutMs) const {
    if (result != ZU_RESULT_OK) throw CommandFailure(attempted, result, describeResult(result, device, timeoutMs, transport));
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

std::string hexBytes(const uint8_t* bytes, size_t size) {
    std::string out;
    char buf[4];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(buf, sizeof buf, "%02X", bytes[i]);
        out += buf;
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

uint8_t byteOption(const Args& args, const char* name, uint8_t fallback) {
    return static_cast<uint8_t>(args.unsignedOption(name, fallback, 255));
}

}  // namespace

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
    ctx.print(readInfo(ctx));
    return ExitOk;
}

int runReset(Context& ctx, const Args& args) {
    args.expectCount(0);
    ctx.check(ZuFunc_Reset(ctx.bus, ctx.device, ctx.timeout), "resetting the device");
    return done(ctx, "reset");
}

// ---- Gripper actions ----------------------------------------------------------------------------

int runEnable(Context& ctx, const Args& args) {
    args.expectCount(0);
    ctx.check(ZuGripper_SetMotionEnable(ctx.bus, ctx.device, 1, ctx.timeout), "enabling motion");
    return done(ctx, "motion enabled");
}

int runDisable(Context& ctx, const Args& args) {
    args.expectCount(0);
    ctx.check(ZuGripper_SetMotionEnable(ctx.bus, ctx.device, 0, ctx.timeout), "disabling motion");
    return done(ctx, "motion disabled");
}

int runStop(Context& ctx, const Args& args) {
    args.expectCount(0);
    ctx.check(ZuGripper_Stop(ctx.bus, ctx.device, byteOption(args, "value", 0), ctx.timeout), "stopping the motion");
    return done(ctx, "stopped");
}

int runBrakeRelease(Context& ctx, const Args& args) {
    args.expectCount(0);
    ctx.check(ZuGripper_EmergencyBrakeRelease(ctx.bus, ctx.device, byteOption(args, "value", 1), ctx.timeout),
              "releasing the emergency brake");
    return done(ctx, "brake released");
}

int runClearFault(Context& ctx, const Args& args) {
    args.expectCount(0);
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
    Value v = deviceRecord(ctx);
    for (const Loop& l : kLoops) {
        if (!args.positional.empty() && &loopNamed(args, args.positional[0]) != &l) continue;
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
    ctx.check(ZuGripper_GetProtectionCfg(ctx.bus, ctx.device, &word, ctx.timeout), "reading the protection word");
    Value v = deviceRecord(ctx);
    v.set("protection", Value::hex(word, 4));
    ctx.print(v);
    return ExitOk;
}

int runProtectionSet(Context& ctx, const Args& args) {
    args.expectCount(1);
    const auto word = static_cast<uint16_t>(args.unsignedAt(0, "VALUE", 0xFFFF));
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
    ctx.check(ZuGripper_SetCommMode(ctx.bus, ctx.device, &mode, ctx.timeout), "writing the communication mode");
    Value v = deviceRecord(ctx);
    v.set("comm_mode", modeValue(mode));
    ctx.print(v);
    return ExitOk;
}

// ---- Touch-sensor calibration -------------------------------------------------------------------

int runCalibrateRun(Context& ctx, const Args& args) {
    args.expectCount(0);
    ctx.check(ZuGripper_CalibrateTouchSensor(ctx.bus, ctx.device, ctx.timeout), "starting a calibration run");
    return done(ctx, "calibration run started");
}

int runCalibrateAdc(Context& ctx, const Args& args) {
    args.expectCount(0);
    uint16_t adc = 0;
    ctx.check(ZuGripper_GetTouchCalibrationAdc(ctx.bus, ctx.device, &adc, ctx.timeout), "reading the touch ADC value");
    Value v = deviceRecord(ctx);
    v.set("adc", static_cast<unsigned>(adc));
    ctx.print(v);
    return ExitOk;
}

int runCalibratePointsGet(Context& ctx, const Args& args) {
    args.expectCount(1);
    TouchCalibrationPoint p{};
    p.pointIndex = static_cast<uint8_t>(args.unsignedAt(0, "INDEX", 255));
    const std::string what = "reading calibration point " + std::to_string(p.pointIndex);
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
    p.pointIndex = static_cast<uint8_t>(args.unsignedAt(0, "INDEX", 255));
    p.pointWord5 = static_cast<uint16_t>(args.unsignedAt(1, "WORD5", 0xFFFF));
    p.pointWord9 = static_cast<uint16_t>(args.unsignedAt(2, "WORD9", 0xFFFF));
    p.pointByte11 = static_cast<uint8_t>(args.unsignedAt(3, "BYTE11", 255));
    ctx.check(ZuGripper_SetCalibrationPoint(ctx.bus, ctx.device, &p, ctx.timeout),
              "writing calibration point " + std::to_string(p.pointIndex));
    return done(ctx, "calibration point " + std::to_string(p.pointIndex) + " written");
}

int runCalibratePolynomialGet(Context& ctx, const Args& args) {
    args.expectCount(1);
    const auto selector = static_cast<uint8_t>(args.unsignedAt(0, "SELECTOR", 255));
    uint8_t second = 0, trailer = 0;
    float coefficient = 0;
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
    const auto first = static_cast<uint8_t>(args.unsignedAt(0, "FIRST", 255));
    const auto second = static_cast<uint8_t>(args.unsignedAt(1, "SECOND", 255));
    const std::string& text = args.at(2, "COEFFICIENT");
    char* end = nullptr;
    const float coefficient = std::strtof(text.c_str(), &end);
    // strtof also takes "nan" and "inf", and turns a value beyond the float range into infinity:
    // none of them is a coefficient the sensor's polynomial can use.
    if (text.empty() || *end != '\0' || !std::isfinite(coefficient))
        args.fail("invalid COEFFICIENT '" + text + "': expected a finite number such as 1.25e-3");
    const auto trailer = static_cast<uint8_t>(args.unsignedAt(3, "TRAILER", 255));
    ctx.check(ZuGripper_SetCalibrationPolynomial(ctx.bus, ctx.device, first, second, coefficient, trailer, ctx.timeout),
              "writing calibration coefficient " + std::to_string(first));
    return done(ctx, "calibration coefficient " + std::to_string(first) + " written");
}

// ---- Device parameters --------------------------------------------------------------------------

int runSetId(Context& ctx, const Args& args) {
    args.expectCount(1);
    const auto newId = static_cast<uint8_t>(args.unsignedAt(0, "NEW_ID", 255));
    uint32_t word = static_cast<uint32_t>(args.unsignedOption("key", 0, 0xFFFFFFFF));
    const uint8_t result = ZuParam_SetID(ctx.bus, ctx.device, newId, &word, ctx.timeout);
    if (result == ZU_RESULT_REFUSED) {
        // A refusal carries the device's 32-bit reason.
        char reason[16];
        std::snprintf(reason, sizeof reason, "0x%08X", word);
        throw CommandFailure("setting the identifier to " + std::to_string(newId), result,
                             "device " + std::to_string(ctx.device) + " refused the new identifier (reason " + reason + ")");
    }
    ctx.check(result, "setting the identifier to " + std::to_string(newId));
    Value v = deviceRecord(ctx);
    v.set("new_device", static_cast<unsigned>(newId));
    ctx.print(v);
    // The device answers from its new identifier at once; the commands that follow address it.
    ctx.device = newId;
    return ExitOk;
}

int runSetRate(Context& ctx, const Args& args) {
    args.expectCount(0);
    if (!args.has("canfd") && !args.has("rs485") && !args.has("update")) args.fail("give --canfd, --rs485 or --update");
    Value v = deviceRecord(ctx);
    if (args.has("canfd")) {
        const std::string text = args.get("canfd");
        const size_t comma = text.find(',');
        int64_t nominal, data;
        if (comma == std::string::npos || !parseNumber(text.substr(0, comma), nominal) ||
            !parseNumber(text.substr(comma + 1), data) || nominal < 0 || data < 0 || nominal > 0xFFFFFFFFll ||
            data > 0xFFFFFFFFll)
            args.fail("invalid --canfd '" + text + "': expected NOMINAL,DATA");
        ctx.check(ZuParam_SetCanFDBaudRate(ctx.bus, ctx.device, static_cast<uint32_t>(nominal), static_cast<uint32_t>(data),
                                           ctx.timeout),
                  "setting the CAN FD rates");
        v.set("canfd_nominal", nominal).set("canfd_data", data);
    }
    if (args.has("rs485")) {
        const auto rate = static_cast<uint32_t>(args.unsignedOption("rs485", 0, 0xFFFFFFFF));
        ctx.check(ZuParam_SetRS485BaudRate(ctx.bus, ctx.device, rate, ctx.timeout), "setting the RS-485 rate");
        v.set("rs485", static_cast<unsigned long long>(rate));
    }
    if (args.has("update")) {
        const auto rate = static_cast<uint16_t>(args.unsignedOption("update", 0, 0xFFFF));
        ctx.check(ZuParam_SetUpateRate(ctx.bus, ctx.device, rate, nullptr, ctx.timeout), "setting the update rate");
        v.set("update", static_cast<unsigned>(rate));
    }
    ctx.print(v);
    return ExitOk;
}

}  // namespace zucli
