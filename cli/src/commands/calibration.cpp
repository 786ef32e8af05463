// SPDX-License-Identifier: Apache-2.0
// Touch-sensor calibration: calibration runs, the ADC value, calibration points and the
// polynomial's coefficients.
#include "commands/command.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace zucli {

namespace {

// Reports as soon as the device has accepted the request. Nothing here waits for the calibration
// run to end or reads its outcome.
int runCalibrateRun(Context& ctx, const NoValues&) {
    // check gets the library's result together with what was being tried. A failed call leaves by
    // exception, so the line below is reached on success alone; the other commands here rely on
    // the same.
    ctx.check(ZuGripper_CalibrateTouchSensor(ctx.bus, ctx.device, ctx.timeout), "starting a calibration run");
    return done(ctx, "calibration run started");
}

int runCalibrateAdc(Context& ctx, const NoValues&) {
    uint16_t adc = 0;
    ctx.check(ZuGripper_GetTouchCalibrationAdc(ctx.bus, ctx.device, &adc, ctx.timeout), "reading the touch ADC value");
    Value v = deviceRecord(ctx);
    v.set("adc", static_cast<unsigned>(adc));
    ctx.print(v);
    return ExitOk;
}

// The limits come from the request that reads segment 1, and runCalibratePointsGet uses the same
// index for segment 2. The narrowing to one byte follows the check.
uint8_t parsePointsGet(const Args& args) {
    return static_cast<uint8_t>(requestArgument(args, 0, "INDEX", ZU_CODE_CALIBRATION_SEGMENT1, "index"));
}

// A point takes two requests, each adding its part to the same structure. Nothing is printed until
// both have succeeded, so a half-read point is not shown.
int runCalibratePointsGet(Context& ctx, const uint8_t& index) {
    TouchCalibrationPoint p{};
    // The calls take the index from the structure, so it has to be set before the first of them.
    p.pointIndex = index;
    // Shared by both requests; the suffix added at each call tells which half failed.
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

// The widths of the values a calibration point and a coefficient carry besides their index.
constexpr uint64_t kWordMax = 0xFFFF, kByteMax = 0xFF;

// Fills just the index and the three values that can be written; the other members stay zero. The
// positions follow the usage text INDEX WORD5 WORD9 BYTE11.
TouchCalibrationPoint parsePointsSet(const Args& args) {
    TouchCalibrationPoint p{};
    p.pointIndex = static_cast<uint8_t>(requestArgument(args, 0, "INDEX", ZU_CODE_SET_CALIBRATION_POINT, "index"));
    // The limit is given before the value is narrowed: 65535 fits, while 65536 would wrap to 0 in
    // sixteen bits and write a wrong value without a word.
    p.pointWord5 = static_cast<uint16_t>(args.unsignedAt(1, "WORD5", kWordMax));
    p.pointWord9 = static_cast<uint16_t>(args.unsignedAt(2, "WORD9", kWordMax));
    p.pointByte11 = static_cast<uint8_t>(args.unsignedAt(3, "BYTE11", kByteMax));
    return p;
}

// Success means the device took the write; the point is not read back here, unlike in a config
// restore, which verifies it.
int runCalibratePointsSet(Context& ctx, const TouchCalibrationPoint& point) {
    TouchCalibrationPoint p = point;
    ctx.check(ZuGripper_SetCalibrationPoint(ctx.bus, ctx.device, &p, ctx.timeout),
              "writing calibration point " + std::to_string(p.pointIndex));
    return done(ctx, "calibration point " + std::to_string(p.pointIndex) + " written");
}

uint8_t parsePolynomialGet(const Args& args) {
    return static_cast<uint8_t>(requestArgument(args, 0, "SELECTOR", ZU_CODE_GET_CALIBRATION_POLYNOMIAL, "selector"));
}

// The coefficient is shown twice, as a number for people and as its exact bits. The bits also tell
// apart values a decimal number cannot express, such as different NaNs.
int runCalibratePolynomialGet(Context& ctx, const uint8_t& selector) {
    uint8_t second = 0, trailer = 0;
    float coefficient = 0;
    ctx.check(ZuGripper_GetCalibrationPolynomial(ctx.bus, ctx.device, selector, &second, &coefficient, &trailer, ctx.timeout),
              "reading calibration coefficient " + std::to_string(selector));
    uint32_t bits;
    // Copying the bytes is the well-defined way to see a float's bits: 1.0 gives 3F800000. A cast
    // of the value would give 1 instead.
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

struct Coefficient {
    uint8_t first = 0, second = 0, trailer = 0;
    float coefficient = 0;
};

Coefficient parsePolynomialSet(const Args& args) {
    // The arguments are checked from left to right, so with several bad ones the leftmost is the
    // one reported.
    const auto first = static_cast<uint8_t>(requestArgument(args, 0, "FIRST", ZU_CODE_SET_CALIBRATION_POLYNOMIAL, "first"));
    const auto second = static_cast<uint8_t>(args.unsignedAt(1, "SECOND", kByteMax));
    const std::string& text = args.at(2, "COEFFICIENT");
    // strtof leaves end at the first character it did not use, so "1.5x" stops at the x and is
    // refused. Empty text needs its own test, because end then points at the terminator as it does
    // after a complete number.
    char* end = nullptr;
    const float coefficient = std::strtof(text.c_str(), &end);
    // strtof also takes "nan" and "inf", and turns a value beyond the float range into infinity:
    // none of them is a coefficient the sensor's polynomial can use.
    if (text.empty() || *end != '\0' || !std::isfinite(coefficient))
        args.fail("invalid COEFFICIENT '" + text + "': expected a finite number such as 1.25e-3");
    const auto trailer = static_cast<uint8_t>(args.unsignedAt(3, "TRAILER", kByteMax));
    // The braces follow the order of the members, where trailer stands before coefficient, not the
    // order of the command line.
    return {first, second, trailer, coefficient};
}

// Parsing has already refused infinities and NaN, so c.coefficient is finite here. c.first chooses
// the coefficient, and the other values go out with it.
int runCalibratePolynomialSet(Context& ctx, const Coefficient& c) {
    ctx.check(ZuGripper_SetCalibrationPolynomial(ctx.bus, ctx.device, c.first, c.second, c.coefficient, c.trailer, ctx.timeout),
              "writing calibration coefficient " + std::to_string(c.first));
    return done(ctx, "calibration coefficient " + std::to_string(c.first) + " written");
}

}  // namespace

std::vector<CommandSpec> calibrationCommands() {
    using C = CommandSpec;
    // The help takes its limits from the same code and field name that the parse functions check
    // against. Change such a pair in both places, or the help will promise a range the command
    // refuses.
    return {
        C{"calibrate", "", "touch-sensor calibration", {}, {
              C{"run", "", "start a calibration run", {}, {}, stepOf<noValues, runCalibrateRun>},
              C{"adc", "", "read the sensor's ADC value", {}, {}, stepOf<noValues, runCalibrateAdc>},
              C{"points", "", "calibration points", {}, {
                    C{"get", "INDEX", "read point INDEX, " + allowedText(ZU_CODE_CALIBRATION_SEGMENT1, "index") + " (both segments)", {}, {},
                      stepOf<parsePointsGet, runCalibratePointsGet>},
                    C{"set", "INDEX WORD5 WORD9 BYTE11", "write point INDEX, " + allowedText(ZU_CODE_SET_CALIBRATION_POINT, "index") +
                      ": reference force, reference position (0 to " + std::to_string(kWordMax) + "), weight (0 to " +
                      std::to_string(kByteMax) + ")", {}, {},
                      stepOf<parsePointsSet, runCalibratePointsSet>},
                }},
              C{"polynomial", "", "calibration polynomial coefficients", {}, {
                    C{"get", "SELECTOR", "read coefficient SELECTOR, " + allowedText(ZU_CODE_GET_CALIBRATION_POLYNOMIAL, "selector"), {}, {},
                      stepOf<parsePolynomialGet, runCalibratePolynomialGet>},
                    C{"set", "FIRST SECOND COEFFICIENT TRAILER", "write coefficient FIRST, " +
                      allowedText(ZU_CODE_SET_CALIBRATION_POLYNOMIAL, "first") + ", with the bytes SECOND and TRAILER (0 to " + std::to_string(kByteMax) + ")", {}, {},
                      stepOf<parsePolynomialSet, runCalibratePolynomialSet>},
                }},
          }},
    };
}

}  // namespace zucli
