// SPDX-License-Identifier: Apache-2.0
// Touch-sensor calibration: the calibration run, the present ADC reading, the calibration points
// and the polynomial entries.
#include "device.hpp"

#include <cstring>

namespace zusim {

namespace {

Settings::CalPoint pointOf(const Device& d, uint8_t index) {
    return index < d.live.points.size() ? d.live.points[index] : Settings::CalPoint{};
}

// {index, reference force, reference position, weight}; the present ADC reading and the sensor
// zero are taken with it.
void setPoint(Device& d, const ServoFrame& rq, Reply& out) {
    const uint8_t index = rq.data[1];
    if (index >= d.live.points.size()) return out.flag(false);
    auto& p = d.live.points[index];
    p = {true, d.touchAdc(), le16(rq, 2), d.live.sensorZero, le16(rq, 4), rq.data[6]};
    out.flag(true);
}

// {code, index, set, ADC reading, reference force}
void pointSegment1(Device& d, const ServoFrame& rq, Reply& out) {
    const uint8_t index = rq.data[1];
    const Settings::CalPoint p = pointOf(d, index);
    out.send({index, static_cast<uint8_t>(p.set ? 1 : 0), lo(p.adc), b1(p.adc), lo(p.force), b1(p.force)});
}

// {code, sensor zero, reference position, weight}
void pointSegment2(Device& d, const ServoFrame& rq, Reply& out) {
    const Settings::CalPoint p = pointOf(d, rq.data[1]);
    out.send({lo(p.tare), b1(p.tare), lo(p.position), b1(p.position), p.weight});
}

// {entry, second, coefficient, trailer}: the coefficient's bits are kept as sent.
void setPolynomial(Device& d, const ServoFrame& rq, Reply& out) {
    const uint8_t index = rq.data[1];
    if (index >= d.live.poly.size()) return out.flag(false);
    auto& e = d.live.poly[index];
    e.second = rq.data[2];
    std::memcpy(e.bits, &rq.data[3], 4);
    e.trailer = rq.data[7];
    out.flag(true);
}

void getPolynomial(Device& d, const ServoFrame& rq, Reply& out) {
    const uint8_t index = rq.data[1];
    if (index >= d.live.poly.size()) return out.refuse();
    const auto& e = d.live.poly[index];
    out.send({1, e.second, e.bits[0], e.bits[1], e.bits[2], e.bits[3], e.trailer});
}

// A calibration run takes the sensor's present reading as its zero.
void calibrateTouch(Device& d, const ServoFrame&, Reply& out) {
    d.live.sensorZero = d.touchAdc();
    out.flag(true);
}

void touchAdc(Device& d, const ServoFrame&, Reply& out) { out.value(d.touchAdc()); }

constexpr HandlerRow kHandlers[] = {
    {ZU_CODE_SET_CALIBRATION_POINT, setPoint},
    {ZU_CODE_CALIBRATION_SEGMENT1, pointSegment1},
    {ZU_CODE_CALIBRATION_SEGMENT2, pointSegment2},
    {ZU_CODE_SET_CALIBRATION_POLYNOMIAL, setPolynomial},
    {ZU_CODE_GET_CALIBRATION_POLYNOMIAL, getPolynomial},
    {ZU_CODE_CALIBRATE_TOUCH, calibrateTouch},
    {ZU_CODE_TOUCH_ADC, touchAdc},
};

}  // namespace

std::span<const HandlerRow> calibrationHandlers() { return kHandlers; }

}  // namespace zusim
