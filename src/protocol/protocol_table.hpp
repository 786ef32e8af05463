// SPDX-License-Identifier: Apache-2.0
// The protocol as one table: a row per command code with its name, the lengths of its request and
// reply, how a reply says no and what its answer values mean; then the layout of the motion status.
// The library's families, the virtual gripper, the tool's decoder and the Python binding (through a
// module generated from this header) all read it; nothing here depends on the library's build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <type_traits>

namespace zu::protocol {

// The value at which the tick counter wraps, shared by the transports, the tool, the virtual
// gripper and the Python binding: a millisecond counter that runs a minute before it wraps.
inline constexpr uint16_t kTickModulus = 60000;

// How the library judges a reply that has arrived (the checks of src/bus/command.hpp's Reply).
enum class ReplyKind : uint8_t {
    Strict,         // data[0] is the code, len >= checkedLen (253 each), then data[1] != 0 (else 251)
    FlagOnly,       // data[1] != 0, else 251; code and len are not looked at
    LengthOnly,     // len >= checkedLen, else 253
    Untested,       // whatever arrived is taken; the command reads the answer itself
    NoFlag,         // data[0] is the code and len >= checkedLen; data[1] carries data
    ZeroIsSuccess,  // data[1] == 0 is success, anything else 251
};

// What in a reply says no, as the tool's decoder reads a frame on the bus.
enum class Refusal : uint8_t {
    None,         // nothing in the reply says no (status replies, segments)
    FlagZero,     // data[1] = 0 is the device's refusal
    FlagNonZero,  // data[1] != 0 is the refusal (zero means success)
    Special,      // a rule of its own (identifier change, log upload, upgrade), with the meanings below
};

// The words for the reply kinds and refusal rules (in the Python binding's view of the table).
constexpr const char* replyKindName(ReplyKind k) {
    switch (k) {
    case ReplyKind::Strict: return "strict";
    case ReplyKind::FlagOnly: return "flag-only";
    case ReplyKind::LengthOnly: return "length-only";
    case ReplyKind::Untested: return "untested";
    case ReplyKind::NoFlag: return "no-flag";
    case ReplyKind::ZeroIsSuccess: return "zero-is-success";
    }
    return "?";
}
constexpr const char* refusalName(Refusal r) {
    switch (r) {
    case Refusal::None: return "none";
    case Refusal::FlagZero: return "flag-zero";
    case Refusal::FlagNonZero: return "flag-non-zero";
    case Refusal::Special: return "special";
    }
    return "?";
}

// One value of an answer field with what it means ("wrong key", "no upgrade in progress").
struct Meaning {
    uint32_t value;
    const char* text;
};

struct CodeRow {
    uint8_t code;
    const char* name;          // as the tool and its decoder name it
    uint8_t requestLen;        // len of the shortest request the device carries out (code included)
    uint8_t replyLen;          // len of the device's full reply (the first frame of several)
    ReplyKind replyKind;       // the check the library's own export applies
    uint8_t checkedLen;        // the len that check requires (Strict, LengthOnly, NoFlag)
    Refusal refusal;           // how the reply says no
    bool multiFrame = false;   // one request, several reply frames (version segments, upgrade states)
    bool unsolicited = false;  // the device also sends it unasked (periodic status, force reports)
    uint8_t echoLen = 0;       // the reply repeats data[1..echoLen] of its request
    // The answer field the meanings are values of: valueSize bytes little-endian from data[valueAt].
    uint8_t valueAt = 0;
    uint8_t valueSize = 0;
    std::span<const Meaning> meanings = {};
    const char* valueName = "";  // what the answer field is called in words ("reason", "state")
    // The reply can take seconds, long enough for the device's own status stream to crowd it out
    // of a waiting caller's view (the upgrade start: the device erases its flash first).
    bool slowReply = false;
};

// ---- The meanings of answer values -------------------------------------------------------------

// 0xE9: the 32-bit word of the six-byte refusal.
inline constexpr uint32_t kIdReserved = 1, kIdWrongKey = 2, kIdBusy = 3;
inline constexpr Meaning kSetIdReasons[] = {
    {kIdReserved, "identifier 0 is reserved"},
    {kIdWrongKey, "wrong key"},
    {kIdBusy, "device busy"},
};
// 0xF1: the upgrade state in data[1] of the start reply and of the status frames after it.
inline constexpr uint8_t kUpgradeStartAgain = 0, kUpgradeRefused = 1, kUpgradeErasing = 2, kUpgradeErased = 3,
                         kUpgradeReady = 5;
inline constexpr Meaning kUpgradeStates[] = {
    {kUpgradeStartAgain, "the device asks for a new start with its own values"},
    {kUpgradeRefused, "the device will not take the image"},
    {kUpgradeErasing, "erasing"},
    {kUpgradeErased, "erased"},
    {kUpgradeReady, "ready"},
};
// 0xF2: the position the device answers in place of the chunk's when it did not take it.
inline constexpr uint32_t kNoPosition = 0xFFFFFF;
inline constexpr Meaning kUpgradeDataAnswers[] = {
    {kNoPosition, "the chunk was not taken"},
};
// 0xF3: the finish status in data[1]; 0 is success.
inline constexpr uint8_t kFinishCrcMismatch = 1, kFinishIncomplete = 2, kFinishNoUpgrade = 3;
inline constexpr Meaning kFinishStatus[] = {
    {kFinishCrcMismatch, "the stored image's CRC-32 differs"},
    {kFinishIncomplete, "parts of the image never arrived"},
    {kFinishNoUpgrade, "no upgrade in progress"},
};
// 0xE0: the upload state in data[1]; 0 is the device's refusal to open an upload.
inline constexpr uint8_t kLogUploadRefused = 0;

// ---- The rows, in code order ----------------------------------------------------------------------

namespace detail {
using K = ReplyKind;
using R = Refusal;

// The rows: code, name, request length, reply length, reply kind and the length it checks, the
// refusal rule, then the marks and the answer field where a code has them.
inline constexpr CodeRow kCodes[] = {
    {0xA0, "motor-info", 1, 24, K::NoFlag, 2, R::None},
    {0xA1, "get-position-pid", 1, 8, K::Strict, 8, R::FlagZero},
    {0xA2, "get-speed-pid", 1, 8, K::Strict, 8, R::FlagZero},
    {0xA3, "get-current-pid", 1, 8, K::Strict, 8, R::FlagZero},
    {0xA4, "set-position-pid", 7, 2, K::Strict, 2, R::FlagZero},
    {0xA5, "set-speed-pid", 7, 2, K::Strict, 2, R::FlagZero},
    {0xA6, "set-current-pid", 7, 2, K::Strict, 2, R::FlagZero},
    {0xA7, "clear-fault", 1, 2, K::FlagOnly, 0, R::FlagZero},
    {0xA8, "get-protection", 1, 4, K::Strict, 4, R::FlagZero},
    {0xA9, "set-protection", 1, 2, K::Strict, 2, R::FlagZero},
    {0xAA, "get-iq-current", 1, 4, K::Strict, 4, R::FlagZero},
    {0xAB, "get-encoder", 1, 4, K::Strict, 4, R::FlagZero},
    {0xAC, "get-encoder-limit", 1, 4, K::Strict, 4, R::FlagZero},
    {0xAD, "get-encoder-rated", 1, 4, K::Strict, 4, R::FlagZero},
    {0xAE, "set-encoder-rated", 3, 2, K::Strict, 2, R::FlagZero},
    {0xAF, "set-pure-current", 3, 2, K::Strict, 2, R::FlagZero},
    {0xB0, "set-calibration-point", 7, 2, K::Strict, 2, R::FlagZero},
    {0xB1, "get-calibration-segment1", 2, 7, K::NoFlag, 7, R::None},
    {0xB2, "get-calibration-segment2", 2, 6, K::NoFlag, 6, R::None},
    {0xB3, "set-calibration-polynomial", 8, 2, K::Strict, 2, R::FlagZero},
    {0xB4, "get-calibration-polynomial", 2, 8, K::Strict, 8, R::FlagZero},
    {0xB5, "calibrate-touch", 1, 2, K::Strict, 2, R::FlagZero},
    {0xB6, "get-touch-adc", 1, 4, K::Strict, 4, R::FlagZero},
    {0xBF, "save-settings", 1, 3, K::Strict, 2, R::FlagZero},
    {0xC0, "motion-enable", 2, 2, K::Strict, 2, R::FlagZero},
    {0xC1, "set-comm-mode", 5, 2, K::Strict, 2, R::FlagZero},
    {0xC2, "get-comm-mode", 1, 6, K::Strict, 6, R::FlagZero},
    {0xC9, "home", 2, 2, K::Strict, 2, R::FlagZero},
    {0xCA, "set-control-param", 3, 2, K::Strict, 2, R::FlagZero},
    {0xCB, "get-control-param", 1, 4, K::Strict, 4, R::FlagZero},
    {0xCC, "stop/brake", 2, 2, K::Strict, 2, R::FlagZero},
    {0xCD, "set-motion-curve", 2, 2, K::Strict, 2, R::FlagZero},
    {0xCE, "get-motion-curve", 1, 3, K::Strict, 3, R::FlagZero},
    {0xCF, "motion", 8, 24, K::NoFlag, 2, R::None, false, true},
    {0xD0, "motion-list", 3, 2, K::Strict, 2, R::FlagZero},
    {0xD1, "force-report", 3, 20, K::NoFlag, 18, R::None, false, true},  // 18 bytes in the next CAN FD length
    {0xE0, "log-start", 2, 7, K::Untested, 0, R::Special, false, false, 0, 1, 1, {}, "upload state"},
    {0xE1, "log-read", 4, 8, K::Untested, 0, R::Special, false, false, 3},
    {0xE2, "log-stop", 1, 5, K::Untested, 0, R::Special},
    {0xE3, "log-clear", 1, 2, K::FlagOnly, 0, R::FlagZero},
    {0xE4, "log-settings", 3, 2, K::ZeroIsSuccess, 0, R::FlagNonZero},
    {0xE5, "set-serial-code", 8, 2, K::FlagOnly, 0, R::FlagZero},
    {0xE6, "get-serial-code", 2, 8, K::Untested, 0, R::None},
    {0xE9, "set-id", 6, 2, K::Untested, 0, R::Special, false, false, 0, 2, 4, kSetIdReasons, "reason"},
    {0xEA, "recover", 5, 2, K::Untested, 0, R::FlagZero},
    {0xEB, "reset", 1, 2, K::FlagOnly, 0, R::FlagZero},
    {0xEC, "set-canfd-rate", 9, 2, K::FlagOnly, 0, R::FlagZero},
    {0xED, "set-rs485-rate", 5, 2, K::FlagOnly, 0, R::FlagZero},
    {0xEE, "set-update-rate", 3, 4, K::FlagOnly, 0, R::FlagZero},
    {0xF0, "get-version", 1, 2, K::NoFlag, 2, R::None, true},
    {0xF1, "upgrade-start", 7, 5, K::Untested, 0, R::Special, true, false, 0, 1, 1, kUpgradeStates, "state", true},
    {0xF2, "upgrade-data", 4, 4, K::Untested, 0, R::Special, false, false, 3, 1, 3, kUpgradeDataAnswers, "position"},
    {0xF3, "upgrade-finish", 5, 6, K::ZeroIsSuccess, 0, R::FlagNonZero, false, false, 0, 1, 1, kFinishStatus, "status"},
};
}  // namespace detail

inline constexpr const auto& kCodes = detail::kCodes;

namespace detail {
// Row index + 1 of every code (0: no row), so that a lookup is one load.
struct Index {
    uint8_t at[256] = {};
    constexpr Index() {
        for (size_t i = 0; i < std::size(kCodes); ++i) at[kCodes[i].code] = static_cast<uint8_t>(i + 1);
    }
};
inline constexpr Index kIndex{};
}  // namespace detail

// The row of code, or null for a code no command uses.
constexpr const CodeRow* findCode(uint8_t code) {
    const uint8_t at = detail::kIndex.at[code];
    return at == 0 ? nullptr : &kCodes[at - 1];
}

// The row of a code the table holds. At compile time a code it does not hold stops the build; at
// run time it gives the row of a code no device answers (name "unknown", nothing checked).
inline constexpr CodeRow kUnknownCode = {0, "unknown", 1, 0, ReplyKind::Untested, 0, Refusal::None};
// (It tests the index, not a pointer: GCC's -fsanitize=undefined makes a pointer's comparison with
// null no constant expression.)
constexpr const CodeRow& row(uint8_t code) {
    const uint8_t at = detail::kIndex.at[code];
    if (at == 0) {
        if (std::is_constant_evaluated()) throw "no row for this command code";
        return kUnknownCode;
    }
    return kCodes[at - 1];
}

// The text of value in row's meanings, or null.
constexpr const char* meaningOf(const CodeRow& r, uint32_t value) {
    for (const Meaning& m : r.meanings)
        if (m.value == value) return m.text;
    return nullptr;
}

// ---- The motion status ------------------------------------------------------------------------------
// Motion replies (0xCF), motor information (0xA0) and the periodic status frames carry it: the
// status byte data[1] holds the motion state in its high nibble and four flags in its low one; the
// words data[2..7] are position (encoder counts), speed (counts per second, negative while
// opening) and motor current (mA); data[8..23] are the extra bytes below.

enum class MotionState : uint8_t { Idle = 0, Moving = 1, Holding = 2, Homing = 3, Fault = 4, Braked = 5 };
struct StatusState {
    MotionState value;
    const char* name;
};
inline constexpr StatusState kMotionStates[] = {
    {MotionState::Idle, "idle"},     {MotionState::Moving, "moving"}, {MotionState::Holding, "holding"},
    {MotionState::Homing, "homing"}, {MotionState::Fault, "fault"},   {MotionState::Braked, "braked"},
};
// The name of a state nibble; "unknown" for one the device defines no state for.
constexpr const char* stateName(uint8_t state) {
    for (const StatusState& s : kMotionStates)
        if (static_cast<uint8_t>(s.value) == state) return s.name;
    return "unknown";
}

struct StatusFlag {
    uint8_t bit;
    const char* name;     // in records ("target-reached")
    const char* setMark;  // in the status line while set ("[reached]")
    const char* clearMark;  // in the status line while clear ("" shows nothing)
};
inline constexpr uint8_t kFlagEnabled = 0x1, kFlagHomed = 0x2, kFlagTargetReached = 0x4, kFlagFaultPending = 0x8;
inline constexpr StatusFlag kStatusFlags[] = {
    {kFlagEnabled, "enabled", "[enabled]", "[disabled]"},
    {kFlagHomed, "homed", "[homed]", ""},
    {kFlagTargetReached, "target-reached", "[reached]", ""},
    {kFlagFaultPending, "fault-pending", "[FAULT]", ""},
};

// One field of the 16 extra bytes: size bytes little-endian from extra[at], divided by divisor
// for its unit (1: a plain count).
struct StatusExtra {
    const char* name;
    uint8_t at;
    uint8_t size;
    uint8_t divisor = 1;
};
inline constexpr StatusExtra kStatusExtras[] = {
    {"target", 0, 2},          // encoder counts
    {"force_limit", 2, 2},     // mA
    {"fault", 4, 1},           // the device's fault code, 0 for none
    {"curve", 5, 1},           // the motion curve in use
    {"temperature_c", 6, 2, 10},  // winding temperature, 0.1 degC
    {"voltage_v", 8, 2, 10},   // supply voltage, 0.1 V
    {"encoder_limit", 10, 2},
    {"encoder_rated", 12, 2},  // encoder counts per revolution
    {"clock", 14, 2},          // the device's clock
};
// The extra field called name (a compile-time error, when evaluated there, for one not listed).
constexpr const StatusExtra& statusExtra(const char* name) {
    for (const StatusExtra& e : kStatusExtras) {
        const char* a = e.name;
        const char* b = name;
        while (*a != 0 && *a == *b) ++a, ++b;
        if (*a == *b) return e;
    }
    throw "no such status field";
}

}  // namespace zu::protocol
