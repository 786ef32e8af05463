// SPDX-License-Identifier: Apache-2.0
#include "protocol.hpp"

#include "status_text.hpp"

#include <ZuGripperLib.h>
#include <wire.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace zucli {

namespace {

using K = FieldKind;
using R = Refusal;

// Offsets count from the start of the frame data, where byte 0 holds the code, so the first byte
// after it is at 1.
const std::vector<Field> kFlag = {{"flag", K::U8, 1}};
const std::vector<Field> kGains = {{"kp", K::U16, 1}, {"ki", K::U16, 3}, {"kd", K::U16, 5}};
// The same gains as in kGains, each one byte further on because the reply puts a flag first.
const std::vector<Field> kGainsReply = {{"flag", K::U8, 1}, {"kp", K::U16, 2}, {"ki", K::U16, 4}, {"kd", K::U16, 6}};
const std::vector<Field> kWordReply = {{"flag", K::U8, 1}, {"value", K::U16, 2}};
const std::vector<Field> kStatus = {{"status", K::Status, 1}};

// What the device takes, field by field.
const Allowed kCalibrationIndex = {{}, 0, 7};  // eight calibration points, eight polynomial entries
// The range stays 0, 0 because a list of choices takes precedence over it in allows() and
// allowedText().
const Allowed kOneOf485 = {{{9600}, {19200}, {38400}, {57600}, {115200}, {230400}, {460800}, {921600}, {1000000}, {2000000}, {3000000}},
                           0, 0, "bit/s"};

// The fields of each code, beside its row of the protocol table.
struct Layout {
    uint8_t code;
    std::vector<Field> request;
    std::vector<Field> reply;
    std::vector<Field> requestLong = {};  // the fields of the long form, from requestLongFrom bytes
    uint8_t requestLongFrom = 0;
};

// Rows may stand in any order, since makeTable() matches them by code. A long form starts at the
// length its fields fill: the long log start has a 4-byte start at 1 and a chunk limit at 5, so it
// applies from 6 bytes, while the short one ends after byte 1. An empty field list, such as the
// reply to ZU_CODE_SET_ID, decodes to an empty string.
std::vector<Layout> layouts() {
    return {
        {ZU_CODE_MOTOR_INFO, {}, kStatus},
        {ZU_CODE_GET_POSITION_PID, {}, kGainsReply},
        {ZU_CODE_GET_SPEED_PID, {}, kGainsReply},
        {ZU_CODE_GET_CURRENT_PID, {}, kGainsReply},
        {ZU_CODE_SET_POSITION_PID, kGains, kFlag},
        {ZU_CODE_SET_SPEED_PID, kGains, kFlag},
        {ZU_CODE_SET_CURRENT_PID, kGains, kFlag},
        {ZU_CODE_CLEAR_FAULT, {}, kFlag},
        {ZU_CODE_GET_PROTECTION, {}, {{"flag", K::U8, 1}, {"word", K::Hex16, 2}}},
        {ZU_CODE_SET_PROTECTION, {{"word", K::Hex16, 1}}, kFlag},
        {ZU_CODE_IQ_CURRENT, {}, {{"flag", K::U8, 1}, {"mA", K::I16, 2}}},
        {ZU_CODE_ENCODER_NOW, {}, {{"flag", K::U8, 1}, {"counts", K::U16, 2}}},
        {ZU_CODE_ENCODER_LIMIT, {}, {{"flag", K::U8, 1}, {"counts", K::U16, 2}}},
        {ZU_CODE_ENCODER_RATED, {}, kWordReply},
        {ZU_CODE_SET_ENCODER_RATED, {{"value", K::U16, 1, 0, {{}, 1, 0xFFFF, "counts per revolution"}}}, kFlag},
        {ZU_CODE_PURE_CURRENT, {{"mA", K::U16, 1}}, kFlag},
        {ZU_CODE_SET_CALIBRATION_POINT,
         {{"index", K::U8, 1, 0, kCalibrationIndex}, {"word5", K::U16, 2}, {"word9", K::U16, 4}, {"byte11", K::U8, 6}}, kFlag},
        // The two halves of a point, named as the point record's fields; the write carries word5,
        // word9 and byte11, and the device fills in the rest itself.
        {ZU_CODE_CALIBRATION_SEGMENT1, {{"index", K::U8, 1, 0, kCalibrationIndex}},
         {{"byte1", K::U8, 1}, {"byte2", K::U8, 2}, {"word3", K::U16, 3}, {"word5", K::U16, 5}}},
        {ZU_CODE_CALIBRATION_SEGMENT2, {{"index", K::U8, 1, 0, kCalibrationIndex}},
         {{"word7", K::U16, 1}, {"word9", K::U16, 3}, {"byte11", K::U8, 5}}},
        {ZU_CODE_SET_CALIBRATION_POLYNOMIAL,
         {{"first", K::U8, 1, 0, kCalibrationIndex}, {"second", K::U8, 2}, {"coefficient", K::F32, 3}, {"trailer", K::U8, 7}}, kFlag},
        {ZU_CODE_GET_CALIBRATION_POLYNOMIAL, {{"selector", K::U8, 1, 0, kCalibrationIndex}},
         {{"flag", K::U8, 1}, {"second", K::U8, 2}, {"coefficient", K::F32, 3}, {"trailer", K::U8, 7}}},
        {ZU_CODE_CALIBRATE_TOUCH, {}, kFlag},
        {ZU_CODE_TOUCH_ADC, {}, {{"flag", K::U8, 1}, {"adc", K::U16, 2}}},
        {ZU_CODE_INTERNAL_ACTION, {}, {{"flag", K::U8, 1}, {"word", K::U8, 2}}},
        {ZU_CODE_MOTION_ENABLE, {{"value", K::U8, 1, 0, {{{0, "disable"}, {1, "enable"}}}}}, kFlag},
        {ZU_CODE_SET_COMM_MODE, {{"bytes", K::Bytes, 1, 4}}, kFlag},
        {ZU_CODE_GET_COMM_MODE, {}, {{"flag", K::U8, 1}, {"bytes", K::Bytes, 2, 4}}},
        {ZU_CODE_HOME, {{"value", K::U8, 1, 0, {{{0, "towards open"}, {1, "towards closed"}}}}}, kFlag},
        {ZU_CODE_SET_CONTROL_PARAM, {{"a", K::U8, 1}, {"b", K::U8, 2}}, kFlag,
         {{"selector", K::U8, 1}, {"word", K::U16, 2}}, 4},
        {ZU_CODE_GET_CONTROL_PARAM, {{"selector", K::U8, 1}}, {{"flag", K::U8, 1}, {"a", K::U8, 2}, {"b", K::U8, 3}}},
        {ZU_CODE_BRAKE_STOP, {{"value", K::U8, 1, 0, {{{0, "stop"}, {1, "release the brake"}, {2, "stop and engage the brake"}}}}}, kFlag},
        {ZU_CODE_SET_MOTION_CURVE, {{"curve", K::U8, 1, 0, {{}, 0, 3}}}, kFlag},
        {ZU_CODE_GET_MOTION_CURVE, {}, {{"flag", K::U8, 1}, {"curve", K::U8, 2}}},
        {ZU_CODE_MOTION, {{"mode", K::U8, 1, 0, {{{0, "query the status"}, {1, "move"}}}}, {"target", K::U16, 2}, {"speed", K::U16, 4}, {"force", K::U16, 6}}, kStatus},
        {ZU_CODE_MOTION_LIST,
         {{"list", K::U8, 1, 0, {{{0, "open"}, {1, "closed"}, {2, "half stroke"}, {3, "quarter stroke"}}}},
          {"percent", K::U8, 2, 0, {{}, 0, 100, "% of the top speed"}}},
         kFlag},
        {ZU_CODE_FORCE_REPORT, {{"mode", K::U8, 1}, {"period", K::U8, 2}}, {{"report", K::Force, 1}}},
        {ZU_CODE_LOG_START, {{"chunk_limit", K::U8, 1}}, {{"state", K::U8, 1}, {"total", K::U32, 2}, {"chunk_limit", K::U8, 6}},
         {{"start", K::U32, 1}, {"chunk_limit", K::U8, 5}}, 6},
        {ZU_CODE_LOG_READ, {{"position", K::U24, 1}}, {{"position", K::U24, 1}, {"bytes", K::Bytes, 4, 4}}},
        {ZU_CODE_LOG_STOP, {}, {{"crc32", K::Hex32, 1}}},
        {ZU_CODE_LOG_CLEAR, {}, kFlag},
        {ZU_CODE_LOG_SETTINGS, {{"enable", K::U8, 1, 0, {{}, 0, 1}}, {"level", K::U8, 2, 0, {{}, 0, 3}}}, kFlag},
        {ZU_CODE_SET_SN, {{"piece", K::U8, 1, 0, {{}, 0, 5}}, {"bytes", K::Text, 2, 6}}, kFlag},
        {ZU_CODE_GET_SN, {{"piece", K::U8, 1, 0, {{}, 0, 5}}}, {{"flag", K::U8, 1}, {"bytes", K::Text, 2, 6}}},
        {ZU_CODE_SET_ID, {{"new_id", K::U8, 1, 0, {{}, 1, 255}}, {"key", K::Hex32, 2}}, {}},
        {ZU_CODE_RECOVER, {{"groups", K::Hex32, 1}}, {{"flag", K::U8, 1}, {"word", K::Hex32, 2}}},
        {ZU_CODE_RESET, {}, kFlag},
        {ZU_CODE_CANFD_RATE,
         {{"nominal", K::U32, 1, 0, {{{125000}, {250000}, {500000}, {1000000}}, 0, 0, "bit/s"}},
          {"data", K::U32, 5, 0, {{{1000000}, {2000000}, {4000000}, {5000000}, {8000000}}, 0, 0, "bit/s"}}},
         kFlag},
        {ZU_CODE_RS485_RATE, {{"rate", K::U32, 1, 0, kOneOf485}}, kFlag},
        // At most one status frame per tick of the device's 1 ms clock; 0 stops them.
        {ZU_CODE_UPDATE_RATE, {{"rate", K::U16, 1, 0, {{}, 0, 1000, "Hz"}}}, {{"flag", K::U8, 1}, {"rate", K::U16, 2}}},
        {ZU_CODE_VERSION, {}, {{"segment", K::Hex8, 1}, {"text", K::Text, 2}}},
        {ZU_CODE_UPGRADE_START, {{"size", K::U24, 1}, {"transfer_word", K::Hex16, 4}, {"chunk_limit", K::U8, 6}},
         {{"state", K::U8, 1}, {"transfer_word", K::Hex16, 2}, {"chunk_limit", K::U8, 4}}},
        {ZU_CODE_UPGRADE_DATA, {{"position", K::U24, 1}, {"bytes", K::Bytes, 4}}, {{"position", K::U24, 1}}},
        {ZU_CODE_UPGRADE_FINISH, {{"crc32", K::Hex32, 1}}, {{"status", K::U8, 1}, {"crc32", K::Hex32, 2}}},
    };
}

// One entry per row of the protocol table, its marks taken from the row and its fields from the
// layout of its code (none for a code without one).
std::vector<CodeInfo> makeTable() {
    // Built once for the whole loop, since each call to layouts() constructs all the vectors
    // again.
    const std::vector<Layout> fields = layouts();
    std::vector<CodeInfo> table;
    for (const zu::protocol::CodeRow& row : zu::protocol::kCodes) {
        // Stores the address of the row itself, which replyVerdict() follows later. The loop must
        // therefore bind row by reference; the address of a loop copy would dangle.
        CodeInfo info{&row, row.code, row.name, {}, {}};
        // The search runs on after a match, so if two layouts shared a code the later one would
        // win.
        for (const Layout& l : fields)
            if (l.code == row.code) {
                info.request = l.request;
                info.reply = l.reply;
                info.requestLong = l.requestLong;
                info.requestLongFrom = l.requestLongFrom;
            }
        info.refusal = row.refusal;
        info.unsolicited = row.unsolicited;
        info.multiFrame = row.multiFrame;
        info.echoLength = row.echoLen;
        table.push_back(std::move(info));
    }
    return table;
}

using zu::wire::readLe;

// data is the whole frame data including the code byte, and len counts that byte too. The caller
// must have checked that the field's minimum width fits, as decodeFields() does, because the
// fixed-width cases read without looking at len.
std::string fieldText(const Field& f, const uint8_t* data, uint8_t len) {
    char buf[96];
    const uint8_t* d = data + f.at;
    switch (f.kind) {
    case K::U8: return std::to_string(d[0]);
    case K::U16: return std::to_string(readLe(d, 2));
    // The cast restores the sign: bytes FE FF read as 65534 and print as -2.
    case K::I16: return std::to_string(static_cast<int16_t>(readLe(d, 2)));
    // Little-endian like the other numbers: bytes 56 34 12 print as 0x123456.
    case K::U24: std::snprintf(buf, sizeof buf, "0x%06X", readLe(d, 3)); return buf;
    case K::U32: return std::to_string(readLe(d, 4));
    case K::Hex8: std::snprintf(buf, sizeof buf, "0x%02X", d[0]); return buf;
    case K::Hex16: std::snprintf(buf, sizeof buf, "0x%04X", readLe(d, 2)); return buf;
    case K::Hex32: std::snprintf(buf, sizeof buf, "0x%08X", readLe(d, 4)); return buf;
    case K::F32: {
        // The integer is assembled first and its bits are then copied into the float, which avoids
        // an unaligned or wrongly typed read. Bytes 00 00 80 3F print as 1.
        const uint32_t bits = readLe(d, 4);
        float v;
        std::memcpy(&v, &bits, sizeof v);
        std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
        return buf;
    }
    case K::Bytes: {
        // A size of 0 means the rest of the frame. A fixed size is cut to what arrived: four bytes
        // declared at offset 4 in a frame of 6 give two. The subtraction cannot go negative once
        // decodeFields() has let the field through.
        const size_t n = f.size ? std::min<size_t>(f.size, len - f.at) : len - f.at;
        return hexBytes(d, n);
    }
    case K::Text: {
        const size_t n = f.size ? std::min<size_t>(f.size, len - f.at) : len - f.at;
        std::string t = "\"";
        for (size_t i = 0; i < n; ++i) {
            // Quotes and unprintable bytes are escaped so that the value stays on one line inside
            // its own quotes: a quote becomes \x22, a zero byte \0.
            if (d[i] >= 0x20 && d[i] < 0x7F && d[i] != '"') t += static_cast<char>(d[i]);
            else if (d[i] == 0) t += "\\0";
            else {
                std::snprintf(buf, sizeof buf, "\\x%02X", d[i]);
                t += buf;
            }
        }
        return t + "\"";
    }
    case K::Status: {
        // The library's parser does the decoding, so the reply is rebuilt as a frame for it. This
        // case takes the whole reply and ignores f.at; len must not exceed the size of frame.data.
        ServoFrame frame{};
        frame.id = 0;
        frame.len = len;
        std::memcpy(frame.data, data, len);
        frame.data[0] = ZU_CODE_MOTION;  // the motor information has the same layout
        MotionStatus s{};
        uint16_t id = 0;
        // A reply the library does not accept shows as a question mark instead of a half-filled
        // status.
        if (AsynParse_ZuGripper_MotionControl(&frame, &id, &s) != ZU_RESULT_OK) return "?";
        return statusLine(s);
    }
    case K::Force: {
        std::string t = "object=" + std::to_string(d[0]);
        static const char* names[] = {"force", "adc", "position", "speed", "current", "target", "zero", "clock"};
        // Prints only the words that arrived complete. With the field at 1, word i needs 2 * i + 4
        // bytes, so a frame of 8 shows force, adc and position, and all eight words need 18. The
        // order of names is the order on the wire.
        for (size_t i = 0; i < 8 && f.at + 1 + 2 * i + 2 <= len; ++i)
            t += std::string(" ") + names[i] + "=" + std::to_string(readLe(d + 1 + 2 * i, 2));
        return t;
    }
    }
    return "?";
}

// The least number of bytes a field needs before fieldText() may read it. A new fixed-width kind
// needs its own case here, or the default of 1 would let a truncated field be read past its end.
size_t fieldWidth(const Field& f) {
    switch (f.kind) {
    case K::U8: case K::Hex8: return 1;
    case K::U16: case K::I16: case K::Hex16: return 2;
    case K::U24: return 3;
    case K::U32: case K::Hex32: case K::F32: return 4;
    default: return 1;  // variable fields need at least one byte
    }
}

}  // namespace

// Built on the first call and kept until the program ends, so the pointers that findCode() and
// requestField() return into it stay valid.
const std::vector<CodeInfo>& codeTable() {
    static const std::vector<CodeInfo> table = makeTable();
    return table;
}

// Returns null for a code that has no row, so callers must check before using the result.
const CodeInfo* findCode(uint8_t code) {
    for (const auto& c : codeTable())
        if (c.code == code) return &c;
    return nullptr;
}

// Searches the short form first, so a name found in both forms yields the short one's field:
// chunk_limit of the log start comes back with offset 1, not 5. Null means that either the code or
// the name is unknown.
const Field* requestField(uint8_t code, const std::string& name) {
    const CodeInfo* info = findCode(code);
    if (!info) return nullptr;
    for (const auto* fields : {&info->request, &info->requestLong})
        for (const Field& f : *fields)
            if (name == f.name) return &f;
    return nullptr;
}

// The largest unsigned value that fits the field's bytes: 16777215 for a U24, 4294967295 for four
// raw bytes. Bytes or text without a fixed size count as 8.
uint64_t fieldMax(const Field& f) {
    const size_t bytes = f.kind == K::Bytes || f.kind == K::Text ? std::min<size_t>(f.size ? f.size : 8, 8) : fieldWidth(f);
    // Eight bytes are handled apart because shifting a 64-bit value by 64 is undefined.
    return bytes >= 8 ? UINT64_MAX : (uint64_t{1} << (8 * bytes)) - 1;
}

// A value must pass each test in turn: the field's width, the caller's narrower list if it gives
// one, then the field's choices or, without choices, its range. A highest of 0 means that no range
// is set. For the rated encoder counts, 65536 fails on width and 0 fails on the lowest value of 1.
bool allows(const Field& f, uint64_t value, const std::vector<uint32_t>& only) {
    if (value > fieldMax(f)) return false;
    if (!only.empty() && std::find(only.begin(), only.end(), value) == only.end()) return false;
    const Allowed& a = f.allowed;
    if (!a.choices.empty())
        return std::any_of(a.choices.begin(), a.choices.end(), [&](const Choice& c) { return c.value == value; });
    return a.highest == 0 || (value >= a.lowest && value <= a.highest);
}

// Words the same rules that allows() applies, so change the two together. Choices read "0 (stop),
// 1 (release the brake) or 2 (stop and engage the brake)", a range reads "0 to 1000 Hz". unit and
// each meaning are dereferenced, so they must be empty strings rather than null.
std::string allowedText(const Field& f, const std::vector<uint32_t>& only) {
    const Allowed& a = f.allowed;
    const std::string unit = *a.unit ? std::string(" ") + a.unit : std::string();
    std::vector<std::string> words;
    if (!a.choices.empty() || !only.empty()) {
        for (const Choice& c : a.choices) {
            // Choices outside the caller's list are left out but the others keep their meanings:
            // the RS485 rates with only 9600 and 115200 give "9600 or 115200 bit/s".
            if (!only.empty() && std::find(only.begin(), only.end(), c.value) == only.end()) continue;
            words.push_back(std::to_string(c.value) + (*c.meaning ? std::string(" (") + c.meaning + ")" : std::string()));
        }
        // Without choices of its own, the field is described by the caller's list alone.
        if (a.choices.empty())
            for (uint32_t v : only) words.push_back(std::to_string(v));
        std::string text;
        for (size_t i = 0; i < words.size(); ++i) text += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
        return text + unit;
    }
    // With no range set, the field's width gives the limits, so kp reads "0 to 65535".
    const uint64_t low = a.highest ? a.lowest : 0, high = a.highest ? a.highest : fieldMax(f);
    return std::to_string(low) + " to " + std::to_string(high) + unit;
}

// Gives an empty string when the code or the field is unknown.
std::string allowedText(uint8_t code, const std::string& field, const std::vector<uint32_t>& only) {
    const Field* f = requestField(code, field);
    return f ? allowedText(*f, only) : std::string();
}

// Returns a message for the first value that does not pass, or an empty string when all do. A
// curve of 5 gives "5 is not a curve value the device takes: expected 0 to 3". A misspelt name or
// an unknown code also comes back as a message, so it cannot slip through as accepted.
std::string refusedValues(uint8_t code, const std::vector<std::pair<std::string, uint64_t>>& values) {
    for (const auto& [name, value] : values) {
        const Field* f = requestField(code, name);
        if (!f) return "the request of code " + std::to_string(code) + " has no field " + name;
        if (!allows(*f, value)) return std::to_string(value) + " is not a " + name + " value the device takes: expected " + allowedText(*f);
    }
    return {};
}

std::string decodeFields(const std::vector<Field>& fields, const uint8_t* data, uint8_t len) {
    std::string out;
    for (const auto& f : fields) {
        // A short frame loses only the fields that do not fit. A gains reply of 4 bytes, with 01
        // 0A 00 after the code, gives "flag=1 kp=10": ki would end at 6 and kd at 8, so both are
        // skipped.
        if (f.at + fieldWidth(f) > len) continue;
        const std::string value = fieldText(f, data, len);
        // Status and force texts already name their parts, so they go in without the field's own
        // name.
        out += (out.empty() ? "" : " ") + (f.kind == K::Status || f.kind == K::Force ? value : std::string(f.name) + "=" + value);
    }
    return out;
}

std::string decodeRequest(const CodeInfo& info, const uint8_t* data, uint8_t len) {
    // The length alone tells the forms apart, and a requestLongFrom of 0 marks a code with one
    // form. A log start of 6 bytes decodes as start and chunk_limit, a shorter one by the short
    // layout.
    if (info.requestLongFrom && len >= info.requestLongFrom) return decodeFields(info.requestLong, data, len);
    return decodeFields(info.request, data, len);
}

// The row's answer field in words: "reason 2: wrong key", "position 0xFFFFFF" (24-bit positions in
// hex, like the decoder's fields).
std::string answerText(const zu::protocol::CodeRow& row, uint32_t value) {
    char buf[16];
    if (row.valueSize == 3) std::snprintf(buf, sizeof buf, "0x%06X", value);
    else std::snprintf(buf, sizeof buf, "%u", value);
    // A value with no listed meaning is shown as the bare number.
    const char* meaning = zu::protocol::meaningOf(row, value);
    return std::string(row.valueName) + " " + buf + (meaning ? std::string(": ") + meaning : std::string());
}

// Returns an empty string when the reply shows no refusal, otherwise the words to print. Most
// codes are settled by the refusal rule of their table row; those marked Special go on to the
// second switch, where a code without a case gives no verdict.
std::string replyVerdict(const CodeInfo& info, const uint8_t* data, uint8_t len) {
    const zu::protocol::CodeRow& row = *info.row;
    const uint8_t flag = len >= 2 ? data[1] : 0;
    // Kept as a lambda so that the bytes are read only where a length test has shown that they
    // arrived; a new caller must test len first.
    const auto answer = [&] { return readLe(data + row.valueAt, row.valueSize); };
    switch (info.refusal) {
    case R::None: return {};
    case R::FlagZero:
        // A reply without its flag byte reads as what the library reads: the byte past len.
        return flag == 0 ? "REFUSED (flag 0)" : std::string();
    case R::FlagNonZero:
        if (flag == 0) return {};
        // Rows that list meanings get the reason in words, the others just the number.
        if (!row.meanings.empty()) return "REFUSED (" + answerText(row, flag) + ")";
        return "REFUSED (flag " + std::to_string(flag) + ")";
    case R::Special: break;
    }
    switch (info.code) {
    case ZU_CODE_SET_ID:
        // The refusal is the reply that reaches exactly to the end of its reason word.
        return len == row.valueAt + row.valueSize ? "REFUSED (" + answerText(row, answer()) + ")" : std::string();
    case ZU_CODE_LOG_START:
        // The length test keeps the 0 that stands in for a missing byte from being compared as a
        // real state.
        return len >= 2 && flag == zu::protocol::kLogUploadRefused ? "REFUSED (" + answerText(row, flag) + ")" : std::string();
    case ZU_CODE_LOG_READ:
    // A reply of nothing but the code byte is the refusal here, so there is no reason to print.
    case ZU_CODE_LOG_STOP: return len < 2 ? "REFUSED (no upload open)" : std::string();
    case ZU_CODE_UPGRADE_START:
        // Two answers stop an upgrade from starting, and they are worded differently because one
        // of them asks for another start.
        if (flag == zu::protocol::kUpgradeStartAgain) return "START AGAIN (" + answerText(row, flag) + ")";
        if (flag == zu::protocol::kUpgradeRefused) return "REFUSED (" + answerText(row, flag) + ")";
        return {};
    case ZU_CODE_UPGRADE_DATA:
        // The length test must come first, since answer() reads up to valueAt + valueSize. A
        // position reply too short for that gives no verdict.
        return len >= row.valueAt + row.valueSize && answer() == zu::protocol::kNoPosition
                   ? "REFUSED (" + answerText(row, answer()) + ")"
                   : std::string();
    default: return {};
    }
}

// Two uppercase digits per byte with no separator: 0A and FF give "0AFF". A size of 0 gives an
// empty string and reads nothing.
std::string hexBytes(const uint8_t* bytes, size_t size) {
    std::string out;
    char b[4];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(b, sizeof b, "%02X", bytes[i]);
        out += b;
    }
    return out;
}

}  // namespace zucli
