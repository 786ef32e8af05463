// SPDX-License-Identifier: Apache-2.0
// BM_Parse: the parser exports on frames they accept, so every check and the whole decode run.
// One parser of each kind: acknowledgement, 16-bit value (by code and generic), byte pairs, the
// flag-less segment, the packed records, the float copy, and the motion status at the three
// lengths that decide how much of it is filled.
#include "benches.hpp"

#include <ZuGripperLib.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <initializer_list>
#include <string>

namespace zubench {

namespace {

ServoFrame reply(std::initializer_list<uint8_t> head, uint8_t len) {
    ServoFrame f{};
    f.id = ZU_REPLY_ID_OFFSET + 5;
    f.len = len;
    uint8_t i = 0;
    for (uint8_t b : head) f.data[i++] = b;
    for (; i < len && i < ZU_FRAME_DATA_SIZE; ++i) f.data[i] = static_cast<uint8_t>(0x20 + i);
    return f;
}

// Runs parse(frame, &id, &out) in the timed loop; a frame it refuses makes the figure meaningless.
template <class Out, class Parse>
void registerParser(const std::string& name, const ServoFrame& frame, Parse parse) {
    withMin(benchmark::RegisterBenchmark(("BM_Parse/" + name).c_str(), [frame, parse](benchmark::State& state) {
        uint16_t id = 0;
        Out out{};
        if (parse(&frame, &id, &out) != ZU_RESULT_OK) {
            state.SkipWithError("the parser refuses its frame");
            return;
        }
        for (auto _ : state) {
            ResultCode rc = parse(&frame, &id, &out);
            benchmark::DoNotOptimize(rc);
            benchmark::DoNotOptimize(id);
            benchmark::DoNotOptimize(out);
        }
        state.SetItemsProcessed(state.iterations());
    }));
}

struct Polynomial {
    uint8_t second;
    float coefficient;
    uint8_t trailer;
};

struct Nothing {};

}  // namespace

void registerParsers() {
    registerParser<Nothing>("Ack", reply({ZU_CODE_MOTION_ENABLE, 0x01}, 2),
                            [](const ServoFrame* f, uint16_t* id, Nothing*) { return AsynParse_ZuGripper_Ack(f, id); });
    registerParser<Nothing>("SetMotionEnable", reply({ZU_CODE_MOTION_ENABLE, 0x01}, 2),
                            [](const ServoFrame* f, uint16_t* id, Nothing*) { return AsynParse_ZuGripper_SetMotionEnable(f, id); });
    registerParser<uint16_t>("GetEncoderNow", reply({ZU_CODE_ENCODER_NOW, 0x01, 0x34, 0x12}, 4),
                             AsynParse_ZuGripper_GetEncoderNow);
    registerParser<uint16_t>("GetParam", reply({ZU_CODE_ENCODER_NOW, 0x01, 0x34, 0x12}, 4), AsynParse_ZuGripper_GetParam);
    registerParser<uint8_t[2]>("GetControlParam", reply({ZU_CODE_GET_CONTROL_PARAM, 0x01}, 4),
                               [](const ServoFrame* f, uint16_t* id, uint8_t (*out)[2]) {
                                   return AsynParse_ZuGripper_GetControlParam(f, id, *out);
                               });
    registerParser<PidGains>("GetMotorPositionPid", reply({ZU_CODE_GET_POSITION_PID, 0x01}, 8),
                             AsynParse_ZuGripper_GetMotorPositionPid);
    registerParser<CommMode>("GetCommMode", reply({ZU_CODE_GET_COMM_MODE, 0x01}, 6), AsynParse_ZuGripper_GetCommMode);
    registerParser<TouchCalibrationPoint>("GetCalibrationPointSegment1", reply({ZU_CODE_CALIBRATION_SEGMENT1}, 7),
                                          AsynParse_ZuGripper_GetCalibrationPointSegment1);
    registerParser<Polynomial>("GetCalibrationPolynomial", reply({ZU_CODE_GET_CALIBRATION_POLYNOMIAL, 0x01}, 8),
                               [](const ServoFrame* f, uint16_t* id, Polynomial* p) {
                                   return AsynParse_ZuGripper_GetCalibrationPolynomial(f, id, &p->second, &p->coefficient,
                                                                                       &p->trailer);
                               });
    registerParser<ForceReport>("ForceSensorReport", reply({ZU_CODE_FORCE_REPORT, 0x01}, 18),
                                AsynParse_ZuGripper_ForceSensorReport);
    // The status decode: code and nibbles only, the three values, and everything with extra.
    for (uint8_t len : {2, 8, 24}) {
        registerParser<MotionStatus>("MotionControl/len:" + std::to_string(len), reply({ZU_CODE_MOTION, 0x5A}, len),
                                     AsynParse_ZuGripper_MotionControl);
    }
}

}  // namespace zubench
