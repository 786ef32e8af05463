// SPDX-License-Identifier: Apache-2.0
// The touch sensors' calibration polynomial: one coefficient entry written with 0xB3, read back
// with 0xB4. The coefficient is the only floating-point value of the protocol. It travels as its
// IEEE 754 single-precision bit pattern, low byte first, and is moved as bits in both directions:
// never loaded into a floating-point register as a value, so a signalling NaN is not quieted and
// a NaN's payload survives.
#include "bus/command.hpp"

using namespace zu;

namespace {

// data[2..7] of a 0xB4 reply have the layout of data[2..7] of a 0xB3 request.
constexpr uint8_t SecondAt = 2;
constexpr uint8_t CoefficientAt = 3;
constexpr uint8_t TrailerAt = 7;

auto coefficientBits(float* out) {
    return into(out, [](float& o, const ServoFrame& f) {
        const uint32_t bits = le32(f, CoefficientAt);
        std::memcpy(&o, &bits, sizeof o);
    });
}

auto entry(uint8_t* secondOut, float* coefficientOut, uint8_t* trailerOut) {
    return all(byteAt(secondOut, SecondAt), coefficientBits(coefficientOut), byteAt(trailerOut, TrailerAt));
}

}  // namespace

ZU_EXPORT ResultCode ZU_CALL ZuGripper_SetCalibrationPolynomial(ServoBus* bus, uint8_t id, uint8_t first, uint8_t second,
                                                                float coefficient, uint8_t trailer, uint16_t timeout) {
    const Request request = Request(id, ZU_CODE_SET_CALIBRATION_POLYNOMIAL).u8(first).u8(second).f32(coefficient).u8(trailer);
    return command(bus, request, replyOf<ZU_CODE_SET_CALIBRATION_POLYNOMIAL>(), timeout);
}
// Strict, and the full length is required before the flag is looked at.
ZU_EXPORT ResultCode ZU_CALL ZuGripper_GetCalibrationPolynomial(ServoBus* bus, uint8_t id, uint8_t selector, uint8_t* secondOut,
                                                                float* coefficientOut, uint8_t* trailerOut, uint16_t timeout) {
    return command(bus, Request(id, ZU_CODE_GET_CALIBRATION_POLYNOMIAL).u8(selector),
                   replyOf<ZU_CODE_GET_CALIBRATION_POLYNOMIAL>(), timeout, entry(secondOut, coefficientOut, trailerOut));
}

ZU_EXPORT ResultCode ZU_CALL AsynParse_ZuGripper_SetCalibrationPolynomial(const ServoFrame* frame, uint16_t* idOut) {
    return parse(frame, idOut, parseOf<ZU_CODE_SET_CALIBRATION_POLYNOMIAL>());
}
// Unlike the synchronous reader, the flag is looked at before the full length.
ZU_EXPORT ResultCode ZU_CALL AsynParse_ZuGripper_GetCalibrationPolynomial(const ServoFrame* frame, uint16_t* idOut,
                                                                         uint8_t* secondOut, float* coefficientOut,
                                                                         uint8_t* trailerOut) {
    return parse(frame, idOut, parseOf<ZU_CODE_GET_CALIBRATION_POLYNOMIAL>(),
                 entry(secondOut, coefficientOut, trailerOut));
}
