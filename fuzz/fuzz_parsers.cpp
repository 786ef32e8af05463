// SPDX-License-Identifier: Apache-2.0
// One arbitrary frame given to each of the 39 parsers. The frame lives in a heap block of exactly
// its own size, so a read past it is caught; every output sits between guard bytes that must stay
// untouched, and outputs change only on result 0 (idOut excepted, which most parsers write first).
#include <ZuGripperLib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Turns one fuzz input into a ServoFrame and hands that same frame to parser after parser,
// aborting the process as soon as one breaks its contract. Parsers are grouped by signature: those
// that yield only an identifier go through ackOnly, those with a single output through withOutput,
// and the last two are called directly because they do not fit that pattern. Each call gets
// freshly filled Guarded buffers, so a change found afterwards was made by that call alone.
void check(bool ok) {
    // Abort, unlike assert, still fires when NDEBUG is defined.
    if (!ok) std::abort();
}

template <size_t N>
struct Guarded {
    uint8_t front[16];
    uint8_t out[N];
    uint8_t back[16];
    // Filling the whole object in one go works because it holds only byte arrays, so there is no
    // padding and no member with a constructor.
    Guarded() { std::memset(this, 0xEE, sizeof *this); }
    void* p() { return out; }
    bool guardsIntact() const {
        for (uint8_t b : front) {
            if (b != 0xEE) return false;
        }
        for (uint8_t b : back) {
            if (b != 0xEE) return false;
        }
        return true;
    }
    bool untouched() const {
        for (uint8_t b : out) {
            if (b != 0xEE) return false;
        }
        return true;
    }
};

// Narrower than ZuResultCode on purpose: timeout, send-failed and busy belong to sending and
// waiting, so a parser that returns 250, 254 or 255 fails the check.
constexpr bool isResult(ResultCode rc) {
    return rc == ZU_RESULT_OK || rc == ZU_RESULT_REFUSED || rc == ZU_RESULT_NULL_ARGUMENT || rc == ZU_RESULT_MALFORMED;
}

// A parser with one output of N bytes; call(frame, idOut, out) -> result.
template <size_t N, class Call>
void withOutput(const ServoFrame* f, Call call) {
    Guarded<2> id;
    Guarded<N> out;
    const ResultCode rc = call(f, static_cast<uint16_t*>(id.p()), out.p());
    check(isResult(rc) && id.guardsIntact() && out.guardsIntact());
    // The identifier is left out here because a parser may store it before it rejects the frame.
    if (rc != ZU_RESULT_OK) check(out.untouched());
}

template <class Call>
void ackOnly(const ServoFrame* f, Call call) {
    Guarded<2> id;
    check(isResult(call(f, static_cast<uint16_t*>(id.p()))) && id.guardsIntact());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Four identifier bytes and one length byte are the minimum; an input of exactly five bytes
    // leaves the payload all zero.
    if (size < 5) return 0;
    // make_unique value-initialises the frame, so payload bytes the input does not supply are zero
    // and a run can be repeated exactly.
    auto frame = std::make_unique<ServoFrame>();
    std::memcpy(&frame->id, data, 4);
    // The length is deliberately not tied to the bytes supplied: an 8-byte input whose fifth byte
    // is 200 gives len 200 with three payload bytes and 61 zeros.
    frame->len = data[4];
    // The cap keeps the copy inside data: a 100-byte input offers 95 payload bytes, of which 64
    // are copied.
    std::memcpy(frame->data, data + 5, size - 5 < 64 ? size - 5 : 64);
    const ServoFrame* f = frame.get();

    // The braced list compiles only while its entries share one function type, so a parser with
    // another signature needs its own block.
    for (auto parse : {AsynParse_ZuGripper_Ack, AsynParse_ZuGripper_ApplyMotionList,
                       AsynParse_ZuGripper_CalibrateTouchSensor, AsynParse_ZuGripper_ClearFault,
                       AsynParse_ZuGripper_EmergencyBrakeRelease, AsynParse_ZuGripper_ExecuteInternalAction,
                       AsynParse_ZuGripper_HomeControl, AsynParse_ZuGripper_SetCalibrationPoint,
                       AsynParse_ZuGripper_SetCalibrationPolynomial, AsynParse_ZuGripper_SetCommMode,
                       AsynParse_ZuGripper_SetControlParam, AsynParse_ZuGripper_SetEncoderRated,
                       AsynParse_ZuGripper_SetMotionCurve, AsynParse_ZuGripper_SetMotionEnable,
                       AsynParse_ZuGripper_SetMotorCurrentPid, AsynParse_ZuGripper_SetMotorPositionPid,
                       AsynParse_ZuGripper_SetMotorSpeedPid, AsynParse_ZuGripper_SetProtectionCfg,
                       AsynParse_ZuGripper_SetPureCurrentControl}) {
        ackOnly(f, parse);
    }
    for (auto parse : {AsynParse_ZuGripper_GetParam, AsynParse_ZuGripper_GetEncoderLimit, AsynParse_ZuGripper_GetEncoderNow,
                       AsynParse_ZuGripper_GetEncoderRated, AsynParse_ZuGripper_GetIqCurrent,
                       AsynParse_ZuGripper_GetProtectionCfg, AsynParse_ZuGripper_GetTouchCalibrationAdc}) {
        withOutput<2>(f, [parse](const ServoFrame* fr, uint16_t* id, void* out) { return parse(fr, id, static_cast<uint16_t*>(out)); });
    }
    for (auto parse : {AsynParse_ZuGripper_GetMotorPositionPid, AsynParse_ZuGripper_GetMotorSpeedPid,
                       AsynParse_ZuGripper_GetMotorCurrentPid}) {
        // The size comes from the record, so the back guard starts right after the last gain, at
        // byte 6.
        withOutput<sizeof(PidGains)>(f, [parse](const ServoFrame* fr, uint16_t* id, void* out) {
            return parse(fr, id, static_cast<PidGains*>(out));
        });
    }
    for (auto parse : {AsynParse_ZuGripper_MotionControl, AsynParse_ZuGripper_GetInfo}) {
        withOutput<sizeof(MotionStatus)>(f, [parse](const ServoFrame* fr, uint16_t* id, void* out) {
            return parse(fr, id, static_cast<MotionStatus*>(out));
        });
    }
    for (auto parse : {AsynParse_ZuGripper_GetCalibrationPointSegment1, AsynParse_ZuGripper_GetCalibrationPointSegment2}) {
        // A success checks only the guards, not which of the 12 bytes a segment filled.
        withOutput<sizeof(TouchCalibrationPoint)>(f, [parse](const ServoFrame* fr, uint16_t* id, void* out) {
            return parse(fr, id, static_cast<TouchCalibrationPoint*>(out));
        });
    }
    withOutput<sizeof(ForceReport)>(f, [](const ServoFrame* fr, uint16_t* id, void* out) {
        return AsynParse_ZuGripper_ForceSensorReport(fr, id, static_cast<ForceReport*>(out));
    });
    // With a one-byte output, storing a second byte already hits the back guard.
    withOutput<1>(f, [](const ServoFrame* fr, uint16_t* id, void* out) {
        return AsynParse_ZuGripper_GetMotionCurve(fr, id, static_cast<uint8_t*>(out));
    });
    withOutput<2>(f, [](const ServoFrame* fr, uint16_t* id, void* out) {
        return AsynParse_ZuGripper_GetControlParam(fr, id, static_cast<uint8_t*>(out));
    });
    withOutput<sizeof(CommMode)>(f, [](const ServoFrame* fr, uint16_t* id, void* out) {
        return AsynParse_ZuGripper_GetCommMode(fr, id, static_cast<CommMode*>(out));
    });
    {
        Guarded<2> id;
        // Each output has its own guards, so an overrun of one cannot land unnoticed in another.
        Guarded<1> second, trailer;
        Guarded<4> coefficient;
        const ResultCode rc = AsynParse_ZuGripper_GetCalibrationPolynomial(
            f, static_cast<uint16_t*>(id.p()), static_cast<uint8_t*>(second.p()), static_cast<float*>(coefficient.p()),
            static_cast<uint8_t*>(trailer.p()));
        check(isResult(rc) && id.guardsIntact() && second.guardsIntact() && trailer.guardsIntact() &&
              coefficient.guardsIntact());
        if (rc != ZU_RESULT_OK) check(second.untouched() && trailer.untouched() && coefficient.untouched());
    }
    {
        // The version buffer keeps bytes no segment covers: only the guards and the result matter.
        Guarded<2> id;
        // A segment with len 64 carries 62 bytes, so index 1 starts at byte 62 and only two bytes
        // fit; copying more would change the back guard.
        Guarded<64> version;
        const ResultCode rc = AsynParse_ZuGripper_GetVersion(f, static_cast<uint16_t*>(id.p()), version.out);
        check(isResult(rc) && id.guardsIntact() && version.guardsIntact());
        if (rc != ZU_RESULT_OK) check(version.untouched());
    }
    // Broken rules end in abort, so this return means that every check passed.
    return 0;
}
