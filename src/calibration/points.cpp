// SPDX-License-Identifier: Apache-2.0
// Touch-sensor calibration: the calibration run (0xB5), the sensor's ADC value (0xB6), and the
// stored calibration points. The device hands a point back in two segments (0xB1, 0xB2) whose
// replies carry no success flag: data[1] is already point data. A point is written with 0xB0,
// which takes only four of the record's fields. The caller's pointIndex selects the point in every
// request and is never written back.
#include "bus/command.hpp"

using namespace zu;

namespace {

constexpr uint8_t AdcAt = 2;

// Segment 1 fills offsets 1..6 of the record from data[1..6].
auto segment1(TouchCalibrationPoint* point) {
    return into(point, [](TouchCalibrationPoint& p, const ServoFrame& f) {
        p.pointByte1 = f.data[1];
        p.pointByte2 = f.data[2];
        p.pointWord3 = le16(f, 3);
        p.pointWord5 = le16(f, 5);
    });
}

// Segment 2 fills offsets 7..11 from data[1..5].
auto segment2(TouchCalibrationPoint* point) {
    return into(point, [](TouchCalibrationPoint& p, const ServoFrame& f) {
        p.pointWord7 = le16(f, 1);
        p.pointWord9 = le16(f, 3);
        p.pointByte11 = f.data[5];
    });
}

// {code, pointIndex}; the reply is judged on code and length alone.
template <uint8_t code, class Decode>
ResultCode readSegment(ServoBus* bus, uint8_t id, TouchCalibrationPoint* point, Decode decode, uint16_t timeout) {
    if (point == nullptr) return NullArgument;
    return command(bus, Request(id, code).u8(point->pointIndex), replyOf<code>(), timeout, decode);
}

}  // namespace

ZU_EXPORT ResultCode ZU_CALL ZuGripper_CalibrateTouchSensor(ServoBus* bus, uint8_t id, uint16_t timeout) {
    return command(bus, Request(id, ZU_CODE_CALIBRATE_TOUCH), replyOf<ZU_CODE_CALIBRATE_TOUCH>(), timeout);
}
ZU_EXPORT ResultCode ZU_CALL ZuGripper_GetTouchCalibrationAdc(ServoBus* bus, uint8_t id, uint16_t* adcOut, uint16_t timeout) {
    return command(bus, Request(id, ZU_CODE_TOUCH_ADC), replyOf<ZU_CODE_TOUCH_ADC>(), timeout, word(adcOut, AdcAt));
}
ZU_EXPORT ResultCode ZU_CALL ZuGripper_GetCalibrationPointSegment1(ServoBus* bus, uint8_t id, TouchCalibrationPoint* point,
                                                                   uint16_t timeout) {
    return readSegment<ZU_CODE_CALIBRATION_SEGMENT1>(bus, id, point, segment1(point), timeout);
}
ZU_EXPORT ResultCode ZU_CALL ZuGripper_GetCalibrationPointSegment2(ServoBus* bus, uint8_t id, TouchCalibrationPoint* point,
                                                                   uint16_t timeout) {
    return readSegment<ZU_CODE_CALIBRATION_SEGMENT2>(bus, id, point, segment2(point), timeout);
}
// The write carries pointIndex and three of the point's fields; the others are only read back.
ZU_EXPORT ResultCode ZU_CALL ZuGripper_SetCalibrationPoint(ServoBus* bus, uint8_t id, const TouchCalibrationPoint* point,
                                                           uint16_t timeout) {
    if (point == nullptr) return NullArgument;
    const TouchCalibrationPoint p = *point;
    const Request request =
        Request(id, ZU_CODE_SET_CALIBRATION_POINT).u8(p.pointIndex).u16(p.pointWord5).u16(p.pointWord9).u8(p.pointByte11);
    return command(bus, request, replyOf<ZU_CODE_SET_CALIBRATION_POINT>(), timeout);
}

ZU_EXPORT ResultCode ZU_CALL AsynParse_ZuGripper_CalibrateTouchSensor(const ServoFrame* frame, uint16_t* idOut) {
    return parse(frame, idOut, parseOf<ZU_CODE_CALIBRATE_TOUCH>());
}
// Unlike the synchronous reader, the flag is looked at before the full length.
ZU_EXPORT ResultCode ZU_CALL AsynParse_ZuGripper_GetTouchCalibrationAdc(const ServoFrame* frame, uint16_t* idOut,
                                                                        uint16_t* adcOut) {
    return parse(frame, idOut, parseOf<ZU_CODE_TOUCH_ADC>(), word(adcOut, AdcAt));
}
ZU_EXPORT ResultCode ZU_CALL AsynParse_ZuGripper_GetCalibrationPointSegment1(const ServoFrame* frame, uint16_t* idOut,
                                                                            TouchCalibrationPoint* point) {
    return parse(frame, idOut, parseOf<ZU_CODE_CALIBRATION_SEGMENT1>(), segment1(point));
}
ZU_EXPORT ResultCode ZU_CALL AsynParse_ZuGripper_GetCalibrationPointSegment2(const ServoFrame* frame, uint16_t* idOut,
                                                                            TouchCalibrationPoint* point) {
    return parse(frame, idOut, parseOf<ZU_CODE_CALIBRATION_SEGMENT2>(), segment2(point));
}
ZU_EXPORT ResultCode ZU_CALL AsynParse_ZuGripper_SetCalibrationPoint(const ServoFrame* frame, uint16_t* idOut) {
    return parse(frame, idOut, parseOf<ZU_CODE_SET_CALIBRATION_POINT>());
}
