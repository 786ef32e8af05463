// SPDX-License-Identifier: Apache-2.0
// config dump, diff and restore: every setting the device reports, as one versioned JSON document,
// for the day a gripper in the field is replaced. The settings are rows over the protocol table:
// each names the codes that read and write it, and its fields, widths and allowed values are the
// table's; a row adds only the library calls that carry them.
#include "commands/command.hpp"
#include "commands/identity.hpp"
#include "commands/maintenance.hpp"
#include "interrupt.hpp"
#include "json_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>

#ifndef ZUCLI_VERSION
// Used when the build defines no version. It goes into a dump's header for people; readDocument
// does not look at it.
#define ZUCLI_VERSION "0.0.0"
#endif

namespace zucli {

namespace {

// Written by the dump and demanded by readDocument, so changing it makes existing settings files
// unreadable.
constexpr const char* kFormat = "zugripper-config";
// Compared for equality when a file is read: raising it refuses files written before, which is
// right once a field changes its meaning.
constexpr int kSchemaVersion = 1;
// 1048576 bytes. It bounds how much memory a wrong file can claim before it is refused.
constexpr size_t kMaxDocument = 1 << 20;  // a settings file is a few kilobytes

// One entry of a setting: a value per field, in the order of the setting's fields. An F32 field
// holds its bits, a Bytes field its bytes little-endian.
using Values = std::vector<uint64_t>;

struct Setting;
using ReadFn = void (*)(Context&, uint8_t index, const Setting&, Values&);
using WriteFn = void (*)(Context&, uint8_t index, const Setting&, const Values&);

// The rows in settings() are filled by position, so a new member belongs at the end, with a
// default. Elsewhere it would shift the initializers after it.
struct Setting {
    const char* key;              // its member of "settings"
    const char* label;            // for people
    std::vector<uint8_t> reads;   // the codes whose replies carry it, in order
    uint8_t writeCode;            // the code that writes it; 0: read-only
    ReadFn readFn;
    WriteFn writeFn = nullptr;
    const char* selector = nullptr;  // the field of the read request that chooses an entry; null: one entry
    const char* writeSelector = nullptr;  // the same field in the write request
    bool longForm = false;        // carried by the write request's long form (the 16-bit control parameter)
    const char* readOnlyWhy = ""; // why a field the write does not carry cannot be restored

    // The fields, from the protocol table: the reply fields of the read codes (the success flag
    // aside), or the long request form's (the selector aside).
    std::vector<const Field*> fields() const {
        // The order built here is the order of the numbers in a Values, so readers, writers, the
        // document and the comparison all have to go through it.
        std::vector<const Field*> out;
        // The control parameter has two shapes under the same codes. The reply describes the pair,
        // so the 16-bit form takes its field from the long write request instead.
        if (longForm) {
            for (const Field& f : findCode(writeCode)->requestLong)
                if (std::string(f.name) != "selector") out.push_back(&f);
            return out;
        }
        // With two read codes, as for a calibration point, the second reply's fields follow the
        // first's. Each code named in a row has to exist in the protocol table.
        for (uint8_t code : reads)
            for (const Field& f : findCode(code)->reply)
                if (std::string(f.name) != "flag") out.push_back(&f);
        return out;
    }
    // The field of the write request of the same name: what a restore can set; null: read-only.
    const Field* writable(const Field& f) const {
        if (!writeCode) return nullptr;
        // Fields are matched by name, so a reply field without a namesake in the write request is
        // read-only. The write selector is left out too, because it says which entry is written
        // and is no value of it.
        const Field* w = requestField(writeCode, f.name);
        return w && (!writeSelector || std::string(w->name) != writeSelector) ? w : nullptr;
    }
    // The entries: 1, or as many as the selector's allowed values reach.
    unsigned entries() const {
        if (!selector) return 1;
        const Field* f = requestField(reads.front(), selector);
        // The selector counts from 0, so a highest value of 5 makes six entries, 0 to 5. Without
        // an upper limit in the table there is one entry.
        return f && f->allowed.highest ? f->allowed.highest + 1 : 1;
    }
    size_t at(const std::string& name) const {
        const auto fs = fields();
        for (size_t i = 0; i < fs.size(); ++i)
            if (fs[i]->name == name) return i;
        // Reached when a reader or writer names a field the protocol table does not have. That is
        // an error in the program, so it is no failure of a file or device.
        throw std::logic_error(std::string("setting ") + key + " has no field " + name + " in the protocol table");
    }
};

void put(const Setting& s, Values& v, const std::string& name, uint64_t value) {
    // The first put on an empty entry makes room for each field, filled with zeros; later ones
    // find the size right and leave the values already stored alone.
    v.resize(s.fields().size());
    v[s.at(name)] = value;
}
uint64_t get(const Setting& s, const Values& v, const std::string& name) { return v.at(s.at(name)); }

std::string reading(const Setting& s, uint8_t index) {
    // Gives "reading the calibration point 3", or "reading the protection word" for a setting of
    // one entry. It becomes the attempted part of a failure, which a restore shows under 'failed'.
    return "reading the " + std::string(s.label) + (s.selector ? " " + std::to_string(index) : std::string());
}
std::string writing(const Setting& s, uint8_t index) {
    return "writing the " + std::string(s.label) + (s.selector ? " " + std::to_string(index) : std::string());
}

uint32_t floatBits(float f) {
    uint32_t bits;
    // The bits are kept rather than the number so that values compare exactly, and a NaN equals
    // itself when its bits match.
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}
float bitsFloat(uint64_t bits) {
    // The inverse of floatBits. A Values slot has 64 bits and the float sits in the lower 32.
    const auto b = static_cast<uint32_t>(bits);
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}

// ---- The library calls of each setting ----------------------------------------------------------

template <ResultCode(ZU_CALL* Get)(ServoBus*, uint8_t, PidGains*, uint16_t)>
void readGains(Context& ctx, uint8_t, const Setting& s, Values& v) {
    // The library call is a template argument, so the position, speed and current loops share this
    // code. The index goes unused, since gains have one entry.
    PidGains g{};
    ctx.check(Get(ctx.bus, ctx.device, &g, ctx.timeout), reading(s, 0));
    put(s, v, "kp", g.kp);
    put(s, v, "ki", g.ki);
    put(s, v, "kd", g.kd);
}
template <ResultCode(ZU_CALL* Set)(ServoBus*, uint8_t, const PidGains*, uint16_t)>
void writeGains(Context& ctx, uint8_t, const Setting& s, const Values& v) {
    PidGains g{};
    // The casts drop nothing from a settings file: entryFrom has already held each number to the
    // largest value its field can carry.
    g.kp = static_cast<uint16_t>(get(s, v, "kp"));
    g.ki = static_cast<uint16_t>(get(s, v, "ki"));
    g.kd = static_cast<uint16_t>(get(s, v, "kd"));
    ctx.check(Set(ctx.bus, ctx.device, &g, ctx.timeout), writing(s, 0));
}

// A setting of one field, read into and written from a value of its own type.
template <typename T, ResultCode(ZU_CALL* Get)(ServoBus*, uint8_t, T*, uint16_t)>
void readOne(Context& ctx, uint8_t, const Setting& s, Values& v) {
    T value{};
    ctx.check(Get(ctx.bus, ctx.device, &value, ctx.timeout), reading(s, 0));
    // Stores into the first field whatever the table calls it, so this suits settings of a single
    // field. For the 16-bit control parameter that depends on longForm, since the ordinary reply
    // has two fields.
    put(s, v, s.fields().at(0)->name, value);
}
template <typename T, ResultCode(ZU_CALL* Set)(ServoBus*, uint8_t, T, uint16_t)>
void writeOne(Context& ctx, uint8_t, const Setting& s, const Values& v) {
    ctx.check(Set(ctx.bus, ctx.device, static_cast<T>(get(s, v, s.fields().at(0)->name)), ctx.timeout), writing(s, 0));
}

void readCommMode(Context& ctx, uint8_t, const Setting& s, Values& v) {
    CommMode m{};
    ctx.check(ZuGripper_GetCommMode(ctx.bus, ctx.device, &m, ctx.timeout), reading(s, 0));
    uint64_t bytes = 0;
    // The first byte lands lowest: 01 02 03 04 becomes 0x04030201. fieldValue and entryFrom use
    // the same order, and writeCommMode undoes it. Each byte is widened before the shift so that
    // it cannot run into a sign bit.
    for (size_t i = 0; i < 4; ++i) bytes |= uint64_t{m.bytes[i]} << (8 * i);
    put(s, v, "bytes", bytes);
}
void writeCommMode(Context& ctx, uint8_t, const Setting& s, const Values& v) {
    CommMode m{};
    // The shift brings byte i to the bottom and the cast keeps just those eight bits: for
    // 0x04030201 and i = 2 that is 0x03.
    for (size_t i = 0; i < 4; ++i) m.bytes[i] = static_cast<uint8_t>(get(s, v, "bytes") >> (8 * i));
    ctx.check(ZuGripper_SetCommMode(ctx.bus, ctx.device, &m, ctx.timeout), writing(s, 0));
}

void readControlPair(Context& ctx, uint8_t, const Setting& s, Values& v) {
    uint8_t pair[2] = {};
    ctx.check(ZuGripper_GetControlParam(ctx.bus, ctx.device, pair, ctx.timeout), reading(s, 0));
    put(s, v, "a", pair[0]);
    put(s, v, "b", pair[1]);
}
void writeControlPair(Context& ctx, uint8_t, const Setting& s, const Values& v) {
    const uint8_t pair[2] = {static_cast<uint8_t>(get(s, v, "a")), static_cast<uint8_t>(get(s, v, "b"))};
    ctx.check(ZuGripper_SetControlParam(ctx.bus, ctx.device, pair, ctx.timeout), writing(s, 0));
}

// One point needs both segment requests, which fill the same structure from the index set here. If
// the second fails, the exception leaves before anything is stored in v.
void readPoint(Context& ctx, uint8_t index, const Setting& s, Values& v) {
    TouchCalibrationPoint p{};
    p.pointIndex = index;
    ctx.check(ZuGripper_GetCalibrationPointSegment1(ctx.bus, ctx.device, &p, ctx.timeout), reading(s, index) + " (segment 1)");
    ctx.check(ZuGripper_GetCalibrationPointSegment2(ctx.bus, ctx.device, &p, ctx.timeout), reading(s, index) + " (segment 2)");
    put(s, v, "byte1", p.pointByte1);
    put(s, v, "byte2", p.pointByte2);
    put(s, v, "word3", p.pointWord3);
    put(s, v, "word5", p.pointWord5);
    put(s, v, "word7", p.pointWord7);
    put(s, v, "word9", p.pointWord9);
    put(s, v, "byte11", p.pointByte11);
}
// Sends the three values the write request carries; the other members stay zero in the structure.
// What the file holds for those is compared after the write, and reported if it differs.
void writePoint(Context& ctx, uint8_t index, const Setting& s, const Values& v) {
    TouchCalibrationPoint p{};
    p.pointIndex = index;
    p.pointWord5 = static_cast<uint16_t>(get(s, v, "word5"));
    p.pointWord9 = static_cast<uint16_t>(get(s, v, "word9"));
    p.pointByte11 = static_cast<uint8_t>(get(s, v, "byte11"));
    ctx.check(ZuGripper_SetCalibrationPoint(ctx.bus, ctx.device, &p, ctx.timeout), writing(s, index));
}

void readCoefficient(Context& ctx, uint8_t index, const Setting& s, Values& v) {
    uint8_t second = 0, trailer = 0;
    float coefficient = 0;
    ctx.check(ZuGripper_GetCalibrationPolynomial(ctx.bus, ctx.device, index, &second, &coefficient, &trailer, ctx.timeout),
              reading(s, index));
    put(s, v, "second", second);
    // Stored as bits, so a NaN or an infinity the device holds gets through the dump and back
    // unchanged.
    put(s, v, "coefficient", floatBits(coefficient));
    put(s, v, "trailer", trailer);
}
void writeCoefficient(Context& ctx, uint8_t index, const Setting& s, const Values& v) {
    ctx.check(ZuGripper_SetCalibrationPolynomial(ctx.bus, ctx.device, index, static_cast<uint8_t>(get(s, v, "second")),
                                                 bitsFloat(get(s, v, "coefficient")), static_cast<uint8_t>(get(s, v, "trailer")),
                                                 ctx.timeout),
              writing(s, index));
}

// The table is built on the first call and stays put, so pointers to its rows remain valid.
// Document::values follows its order by position, and dump, diff and restore go through the
// settings in the same order.
const std::vector<Setting>& settings() {
    static const std::vector<Setting> table = {
        {"position_gains", "position-loop gains", {ZU_CODE_GET_POSITION_PID}, ZU_CODE_SET_POSITION_PID,
         readGains<ZuGripper_GetMotorPositionPid>, writeGains<ZuGripper_SetMotorPositionPid>},
        {"speed_gains", "speed-loop gains", {ZU_CODE_GET_SPEED_PID}, ZU_CODE_SET_SPEED_PID, readGains<ZuGripper_GetMotorSpeedPid>,
         writeGains<ZuGripper_SetMotorSpeedPid>},
        {"current_gains", "current-loop gains", {ZU_CODE_GET_CURRENT_PID}, ZU_CODE_SET_CURRENT_PID,
         readGains<ZuGripper_GetMotorCurrentPid>, writeGains<ZuGripper_SetMotorCurrentPid>},
        {"protection", "protection word", {ZU_CODE_GET_PROTECTION}, ZU_CODE_SET_PROTECTION,
         readOne<uint16_t, ZuGripper_GetProtectionCfg>, writeOne<uint16_t, ZuGripper_SetProtectionCfg>},
        {"comm_mode", "communication mode", {ZU_CODE_GET_COMM_MODE}, ZU_CODE_SET_COMM_MODE, readCommMode, writeCommMode},
        {"control_pair", "control parameter pair", {ZU_CODE_GET_CONTROL_PARAM}, ZU_CODE_SET_CONTROL_PARAM, readControlPair,
         writeControlPair},
        {"control_word", "16-bit control parameter", {ZU_CODE_GET_CONTROL_PARAM}, ZU_CODE_SET_CONTROL_PARAM,
         readOne<uint16_t, ZuGripper_Control_Read>, writeOne<uint16_t, ZuGripper_Control_Write>, nullptr, nullptr, true},
        {"motion_curve", "motion curve", {ZU_CODE_GET_MOTION_CURVE}, ZU_CODE_SET_MOTION_CURVE,
         readOne<uint8_t, ZuGripper_GetMotionCurve>, writeOne<uint8_t, ZuGripper_SetMotionCurve>},
        {"encoder_rated", "rated encoder value", {ZU_CODE_ENCODER_RATED}, ZU_CODE_SET_ENCODER_RATED,
         readOne<uint16_t, ZuGripper_GetEncoderRated>, writeOne<uint16_t, ZuGripper_SetEncoderRated>},
        {"encoder_limit", "encoder limit", {ZU_CODE_ENCODER_LIMIT}, 0, readOne<uint16_t, ZuGripper_GetEncoderLimit>, nullptr, nullptr, nullptr, false,
         "the stroke the device measures itself: a property of the gripper, no setting"},
        {"calibration_points", "calibration point", {ZU_CODE_CALIBRATION_SEGMENT1, ZU_CODE_CALIBRATION_SEGMENT2},
         ZU_CODE_SET_CALIBRATION_POINT, readPoint, writePoint, "index", "index", false,
         "the device takes it itself when the point is written (the sensor's reading and zero at that moment)"},
        {"calibration_polynomial", "calibration coefficient", {ZU_CODE_GET_CALIBRATION_POLYNOMIAL},
         ZU_CODE_SET_CALIBRATION_POLYNOMIAL, readCoefficient, writeCoefficient, "selector", "first"},
    };
    return table;
}

// Settings the device takes but reports nowhere: no file can hold them, so a restore cannot bring
// them back, and says so.
struct WriteOnly {
    uint8_t code;
    const char* setting;
    const char* how;  // how to set it by hand
};
// Lists what a backup cannot contain. The dump writes it into the document, and a restore repeats
// it under not_restored so that nobody takes the device for fully restored. Each code has to exist
// in the protocol table, since writeOnlyValue looks up its name there.
const std::vector<WriteOnly>& writeOnly() {
    static const std::vector<WriteOnly> table = {
        {ZU_CODE_PURE_CURRENT, "pure current", "it is set by the application that uses it"},
        {ZU_CODE_CANFD_RATE, "CAN FD rates", "zugripper set-rate --canfd NOMINAL,DATA"},
        {ZU_CODE_RS485_RATE, "RS-485 rate", "zugripper set-rate --rs485 RATE"},
        {ZU_CODE_UPDATE_RATE, "status update rate", "zugripper set-rate --update HZ"},
        {ZU_CODE_FORCE_REPORT, "force report", "its reply is a report, not the setting"},
        {ZU_CODE_LOG_SETTINGS, "log settings", "enable and level; no command of this tool sets them"},
    };
    return table;
}

std::string hex2(uint8_t code) {
    char b[8];
    // Two digits cover any byte, so the text takes four characters and a terminator.
    std::snprintf(b, sizeof b, "0x%02X", code);
    return b;
}

Value writeOnlyValue() {
    Value list = Value::array();
    for (const WriteOnly& w : writeOnly()) {
        Value v = Value::object();
        v.set("setting", w.setting)
            .set("code", hex2(w.code) + " " + findCode(w.code)->name)
            .set("why", std::string("write-only: no request reads it back (") + w.how + ")");
        list.push(v);
    }
    return list;
}

// ---- Values in the document ---------------------------------------------------------------------

Value fieldValue(const Field& f, uint64_t v) {
    if (f.kind == FieldKind::F32) {
        // A number where it is one; the bits otherwise (a NaN or an infinity the device holds), so
        // that every value the device reports can be written back as it was.
        const float x = bitsFloat(v);
        char bits[16];
        // This form has exactly ten characters, such as 0x7FC00000 for a NaN, and entryFrom
        // accepts that length alone. The two have to change together.
        std::snprintf(bits, sizeof bits, "0x%08X", static_cast<unsigned>(v));
        return std::isfinite(x) ? Value(static_cast<double>(x)) : Value(std::string(bits));
    }
    if (f.kind == FieldKind::Bytes) {
        Value bytes = Value::array();
        // Lowest byte first, so 0x04030201 becomes [1, 2, 3, 4], the order in which the bytes were
        // packed.
        for (size_t i = 0; i < f.size; ++i) bytes.push(static_cast<unsigned>((v >> (8 * i)) & 0xFF));
        return bytes;
    }
    return Value(static_cast<unsigned long long>(v));
}

std::string fieldText(const Field& f, uint64_t v) {
    // Floats and byte arrays are shown as they stand in the file, so a line of the diff can be
    // searched for there.
    return f.kind == FieldKind::Bytes || f.kind == FieldKind::F32 ? fieldValue(f, v).json() : std::to_string(v);
}

Value entryValue(const Setting& s, uint8_t index, const Values& values) {
    Value v = Value::object();
    if (s.selector) v.set("index", static_cast<unsigned>(index));
    const auto fields = s.fields();
    // fields and values run in parallel, which holds because put and entryFrom size an entry by
    // fields().
    for (size_t i = 0; i < fields.size(); ++i) v.set(fields[i]->name, fieldValue(*fields[i], values[i]));
    return v;
}

// The device's values of a setting, entry by entry.
std::vector<Values> readSetting(Context& ctx, const Setting& s) {
    std::vector<Values> out(s.entries());
    // The counter is wider than the index it is cast to: with 256 entries a one-byte counter would
    // wrap to 0 and the loop would not end.
    for (unsigned i = 0; i < out.size(); ++i) {
        s.readFn(ctx, static_cast<uint8_t>(i), s, out[i]);
    }
    return out;
}

// ---- The document ---------------------------------------------------------------------------------

struct Document {
    // path serves the messages and the records; device, firmware and serial are just compared with
    // the present gripper's to make notes, and decide nothing.
    std::string path;
    unsigned device = 0;
    std::string firmware, serial;
    // Per setting of the table, the entries the file holds (none: the file leaves it out).
    std::vector<std::optional<std::vector<Values>>> values;
};

[[noreturn]] void badFile(const std::string& path, const std::string& why) {
    // The promise that nothing was sent holds because diff and restore read the file in their
    // parse step, before their run step talks to the device. Keep it so when moving this code.
    throw ToolFailure(ExitFile, "reading the settings file " + path, why + "; nothing was sent");
}

uint64_t numberIn(const std::string& path, const std::string& where, const Json& j, uint64_t max) {
    // The kind is tested first, then sign, fraction and limit, so the cast below gets a value it
    // can represent: 2.5 differs from its floor 2 and is refused, as is -1.
    if (j.kind != Json::Kind::Number || j.number < 0 || j.number != std::floor(j.number) || j.number > static_cast<double>(max))
        badFile(path, where + " must be a whole number from 0 to " + std::to_string(max));
    return static_cast<uint64_t>(j.number);
}

// Turns one JSON object into the numbers a write would send. Each deviation ends in badFile, so an
// entry that comes back is complete and in the order of fields().
Values entryFrom(const std::string& path, const std::string& where, const Setting& s, const Json& j, unsigned index) {
    if (j.kind != Json::Kind::Object) badFile(path, where + " must be an object");
    const auto fields = s.fields();
    // Names not in the table are refused rather than ignored, or a misspelled field would be
    // dropped without notice. index is known just for settings with several entries.
    for (const auto& [name, member] : j.object) {
        const bool known = (s.selector && name == "index") ||
                           std::any_of(fields.begin(), fields.end(), [&](const Field* f) { return name == f->name; });
        if (!known) badFile(path, where + " has no field '" + name + "'");
    }
    // An entry is later written by its position in the array alone, so two swapped entries would
    // go to each other's place on the device. The stored index must therefore agree with the
    // position.
    if (s.selector && numberIn(path, where + ".index", j["index"], 255) != index)
        badFile(path, where + ".index must be " + std::to_string(index) + ": the entries stand in order");
    // Starts at zero, which the byte case below needs because it joins its bytes with |=.
    Values v(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
        const Field& f = *fields[i];
        const std::string at = where + "." + f.name;
        const Json& m = j[f.name];
        if (!j.has(f.name)) badFile(path, at + " is missing");
        if (f.kind == FieldKind::F32) {
            int64_t bits = 0;
            // The bits form that fieldValue writes for values JSON has no number for. It is taken
            // over as it stands, so "0x7F800000" comes back as the same infinity.
            if (m.kind == Json::Kind::String && m.string.size() == 10 && m.string.rfind("0x", 0) == 0 && parseNumber(m.string, bits)) {
                v[i] = static_cast<uint64_t>(bits);
                continue;
            }
            // Anything but a number becomes NAN here, so the one test below refuses wrong types
            // and unusable numbers together.
            const double x = m.kind == Json::Kind::Number ? m.number : NAN;
            // The range is tested while the value is still a double, since converting one outside
            // the float range, such as 1e39, is undefined.
            if (!std::isfinite(x) || std::fabs(x) > 3.4028234663852886e38)
                badFile(path, at + " must be a finite number within the float range, or its bits as \"0x\" and 8 hex digits");
            v[i] = floatBits(static_cast<float>(x));
        } else if (f.kind == FieldKind::Bytes) {
            if (m.kind != Json::Kind::Array || m.array.size() != f.size)
                badFile(path, at + " must be an array of " + std::to_string(f.size) + " bytes");
            // numberIn limits each element to 255 and returns 64 bits, so the bytes cannot overlap
            // and the shift does not overflow: [1, 2, 3, 4] becomes 0x04030201.
            for (size_t k = 0; k < f.size; ++k) v[i] |= numberIn(path, at + "[" + std::to_string(k) + "]", m.array[k], 255) << (8 * k);
        } else {
            v[i] = numberIn(path, at, m, fieldMax(f));
        }
        // What a restore would write must be a value the device takes.
        if (const Field* w = s.writable(f); w && !allows(*w, v[i]))
            badFile(path, at + " is " + std::to_string(v[i]) + ", which the device does not take: expected " + allowedText(*w));
    }
    return v;
}

// The checks run from the outside in: a readable file, its size, JSON, the format, the version,
// then each setting. That way a wrong file is named for what it is rather than for some missing
// field.
Document readDocument(const std::string& path) {
    std::error_code error;
    // On some systems a directory opens like a file and fails only at the read, so it is ruled out
    // first. The error_code form does not throw; a path that does not exist gives false, and the
    // open below reports why.
    if (std::filesystem::is_directory(path, error)) badFile(path, path + " is a directory, not a settings file");
    std::ifstream in(path, std::ios::binary);
    if (!in) badFile(path, std::strerror(errno));
    // One byte more than the limit is enough to notice a file that is too large without reading
    // the rest: 1048576 bytes pass, 1048577 do not.
    std::string text(kMaxDocument + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer makes read set failbit, which is the usual case here. The
    // length therefore comes from gcount, and bad() alone counts as an error.
    text.resize(static_cast<size_t>(in.gcount()));
    if (in.bad()) badFile(path, "read error");
    if (text.size() > kMaxDocument) badFile(path, "it is larger than " + std::to_string(kMaxDocument) + " bytes: no settings file");
    size_t at = 0;
    const auto json = parseJson(text, &at);
    if (!json) {
        // parseJson leaves the offset where it stopped in at; the line breaks before it plus one
        // give the line number. The offset is held to the text's length so that the count stays
        // inside it.
        const size_t line = static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(std::min(at, text.size())), '\n')) + 1;
        badFile(path, "it is not valid JSON (line " + std::to_string(line) + "; a damaged or cut file?)");
    }
    const Json& doc = *json;
    if (doc["format"].string != kFormat) badFile(path, "it is no zugripper settings file (no \"format\": \"" + std::string(kFormat) + "\")");
    if (doc["schema_version"].kind != Json::Kind::Number || doc["schema_version"].number != kSchemaVersion) {
        const std::string seen = doc["schema_version"].kind == Json::Kind::Number ? Value(doc["schema_version"].number).json() : "none";
        badFile(path, "its schema version is " + seen + "; this tool reads version " + std::to_string(kSchemaVersion) +
                          " only (a file of another version may mean its settings differently)");
    }
    Document d;
    d.path = path;
    const Json& header = doc["header"];
    d.device = static_cast<unsigned>(numberIn(path, "header.device", header["device"], 255));
    // These two are not checked like the settings, because they serve for the notes alone and are
    // not written to a device.
    d.firmware = header["firmware"].string;
    d.serial = header["serial_code"].string;
    const Json& all = doc["settings"];
    if (all.kind != Json::Kind::Object) badFile(path, "it has no \"settings\" object");
    // An unknown setting refuses the whole file: skipping it would report a complete restore while
    // part of the file was left aside.
    for (const auto& [key, member] : all.object)
        if (std::none_of(settings().begin(), settings().end(), [&](const Setting& s) { return key == s.key; }))
            badFile(path, "settings." + key + " is no setting this tool knows");
    for (const Setting& s : settings()) {
        // Added before the test for the key, so a setting the file leaves out still takes its
        // place and values[k] belongs to settings()[k].
        d.values.emplace_back();
        if (!all.has(s.key)) continue;
        const Json& j = all[s.key];
        std::vector<Values> entries;
        const std::string where = std::string("settings.") + s.key;
        if (s.selector) {
            // A file may leave out a setting, but not part of its entries: with a shorter array it
            // would be unclear which ones were meant.
            if (j.kind != Json::Kind::Array || j.array.size() != s.entries())
                badFile(path, where + " must be an array of " + std::to_string(s.entries()) + " entries");
            for (unsigned i = 0; i < j.array.size(); ++i)
                entries.push_back(entryFrom(path, where + "[" + std::to_string(i) + "]", s, j.array[i], i));
        } else {
            entries.push_back(entryFrom(path, where, s, j, 0));
        }
        d.values.back() = std::move(entries);
    }
    return d;
}

std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
#if defined(_WIN32)
    // The Windows function takes its two arguments in the opposite order from gmtime_r below. Both
    // fill a tm of the caller's and need no shared buffer.
    gmtime_s(&tm, &now);
#else
    gmtime_r(&now, &tm);
#endif
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// Written whole or not at all: a dump that fails half way leaves no half file behind.
void writeWhole(const std::string& path, const std::string& text) {
    // Placed beside the target so that the rename below stays within one file system. Until then
    // an older file at path is untouched.
    const std::string temporary = path + ".part";
    std::FILE* f = std::fopen(temporary.c_str(), "wb");
    if (!f) throw ToolFailure(ExitFile, "writing " + path, std::strerror(errno));
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Kept at once, because the fclose below may overwrite the reason why fwrite failed.
    const int err = errno;
    // fclose stands first in the test so that it runs whether or not the write succeeded. Its
    // result counts as well, since buffered data may reach the disk only there.
    if (std::fclose(f) != 0 || !written) {
        std::remove(temporary.c_str());
        throw ToolFailure(ExitFile, "writing " + path, std::strerror(written ? errno : err));
    }
    std::error_code error;
    // Puts the finished file in place in one step, replacing an earlier one of that name.
    std::filesystem::rename(temporary, path, error);
    if (error) {
        std::remove(temporary.c_str());
        throw ToolFailure(ExitFile, "writing " + path, error.message());
    }
}

// One difference between the file and the device.
struct Difference {
    // setting and field point into the tables, which outlive the difference. index has a meaning
    // only when the setting has a selector; otherwise it is 0.
    const Setting* setting;
    unsigned index;
    const Field* field;
    uint64_t file, device;
};

// The stored numbers are compared, so a float differs when its bits do: 0.0 and -0.0 count as
// different, two NaNs with the same bits as equal.
std::vector<Difference> differences(const Setting& s, const std::vector<Values>& file, const std::vector<Values>& device) {
    std::vector<Difference> out;
    const auto fields = s.fields();
    for (unsigned i = 0; i < file.size() && i < device.size(); ++i)
        for (size_t k = 0; k < fields.size(); ++k)
            if (file[i][k] != device[i][k]) out.push_back({&s, i, fields[k], file[i][k], device[i][k]});
    return out;
}

std::string where(const Difference& d) {
    // Gives a path as it stands in the document, such as calibration_points[2].word5, or
    // protection without brackets before its field name.
    return std::string(d.setting->key) + (d.setting->selector ? "[" + std::to_string(d.index) + "]" : std::string()) + "." +
           d.field->name;
}

Value differenceValue(const Difference& d) {
    Value v = Value::object();
    v.set("setting", d.setting->key);
    if (d.setting->selector) v.set("index", d.index);
    v.set("field", d.field->name)
        .set("file", fieldValue(*d.field, d.file))
        .set("device", fieldValue(*d.field, d.device))
        .set("restorable", d.setting->writable(*d.field) != nullptr);
    return v;
}

// The identity of the gripper the file came from beside the present one's, for people.
Value identityNotes(const Document& doc, const Value& info) {
    Value notes = Value::array();
    if (const Value* id = info.find("device"); id && static_cast<unsigned>(id->asInt()) != doc.device)
        notes.push("the file was written from device " + std::to_string(doc.device) + ", this is device " +
                   std::to_string(id->asInt()));
    if (const Value* fw = info.find("firmware"); fw && fw->asString() != doc.firmware)
        notes.push("the file was written from firmware '" + doc.firmware + "', the device runs '" + fw->asString() + "'");
    if (const Value* sn = info.find("serial_code"); sn && sn->asString() != doc.serial)
        notes.push("the file comes from the gripper with serial code '" + doc.serial + "' (this one: '" + sn->asString() +
                   "'); identity is not restored");
    return notes;
}

struct Dump {
    std::string path;  // "-": standard output
    void prepare(Preflight& line, const Args& args) const {
        // The settings are text, so binary is false and a terminal is accepted. What is refused is
        // sharing standard output with other commands on the line.
        if (path == "-") claimStandardOutput(line, args, "the settings", false);
    }
};

// Leaving the argument out means the same as "-", so the later steps know one spelling for
// standard output.
Dump parseConfigDump(const Args& args) { return {args.positional.empty() ? "-" : args.positional[0]}; }

// Reads everything into memory before any output, so a device that fails half way leaves neither a
// partial document on standard output nor a changed file.
int runConfigDump(Context& ctx, const Dump& dump) {
    const std::string& path = dump.path;
    const Value info = readInfo(ctx);
    Value header = Value::object();
    header.set("tool", "zugripper " ZUCLI_VERSION)
        .set("written", utcNow())
        .set("device", static_cast<unsigned>(ctx.device))
        .set("transport", ctx.transport)
        .set("firmware", *info.find("firmware"))
        .set("serial_code", *info.find("serial_code"))
        .set("serial_code_hex", *info.find("serial_code_hex"));
    Value all = Value::object();
    unsigned entries = 0;
    for (const Setting& s : settings()) {
        // Asked once per setting, not inside one, so a signal during the calibration points takes
        // effect after the last of them.
        if (interrupted())
            throw Interruption("reading the settings of device " + std::to_string(ctx.device),
                               "stopped before the " + std::string(s.label) + "; nothing was written" +
                                   (path == "-" ? std::string() : " to " + path) + " (the device is unchanged: a dump only reads)");
        const std::vector<Values> values = readSetting(ctx, s);
        // The selector decides the shape, an array of entries or a single object, and readDocument
        // expects it by the same rule.
        if (s.selector) {
            Value list = Value::array();
            for (unsigned i = 0; i < values.size(); ++i) list.push(entryValue(s, static_cast<uint8_t>(i), values[i]));
            all.set(s.key, list);
        } else {
            all.set(s.key, entryValue(s, 0, values[0]));
        }
        entries += static_cast<unsigned>(values.size());
    }
    Value doc = Value::object();
    doc.set("format", kFormat).set("schema_version", kSchemaVersion).set("header", header).set("settings", all).set("write_only", writeOnlyValue());
    const std::string text = doc.jsonLines() + "\n";
    // Standard output gets the document alone; the summary record printed for a file would spoil
    // it for a JSON reader.
    if (path == "-") {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        return ExitOk;
    }
    writeWhole(path, text);
    Value v = Value::object();
    v.set("device", static_cast<unsigned>(ctx.device))
        .set("file", path)
        .set("settings", static_cast<unsigned>(settings().size()))
        .set("entries", entries)
        .set("write_only", static_cast<unsigned>(writeOnly().size()));
    ctx.print(v);
    return ExitOk;
}

// The settings file, read whole and checked while the line is checked.
Document parseDocument(const Args& args) { return readDocument(args.positional[0]); }

// Reads from the device and writes nothing to it. Each setting in the file is read afresh,
// compared, and the result gathered both as records and as text; the output mode picks one of them
// at the end.
int runConfigDiff(Context& ctx, const Document& doc) {
    const Value info = readInfo(ctx);
    Value list = Value::array();
    unsigned same = 0, count = 0;
    std::string lines;
    for (size_t k = 0; k < settings().size(); ++k) {
        // A setting the file leaves out is not read from the device either, and counts neither as
        // the same nor as different.
        if (!doc.values[k]) continue;
        const Setting& s = settings()[k];
        const auto found = differences(s, *doc.values[k], readSetting(ctx, s));
        // Counted in single fields, not entries: a gain setting of three fields with one differing
        // adds 2.
        same += static_cast<unsigned>(s.fields().size() * doc.values[k]->size() - found.size());
        for (const Difference& d : found) {
            list.push(differenceValue(d));
            ++count;
            lines += "  " + where(d) + ": file " + fieldText(*d.field, d.file) + ", device " + fieldText(*d.field, d.device) +
                     (s.writable(*d.field) ? "" : " (read-only)") + "\n";
        }
    }
    const Value notes = identityNotes(doc, info);
    Value v = Value::object();
    v.set("device", static_cast<unsigned>(ctx.device)).set("file", doc.path).set("differences", count).set("same", same);
    if (ctx.structured()) {
        v.set("differing", list).set("notes", notes);
        ctx.print(v);
    } else {
        ctx.print(v);
        // Printed through "%s" because the lines are data, and a percent sign in them must not be
        // taken for a format.
        std::printf("%s", lines.c_str());
        for (const Value& note : notes.elements()) std::printf("note: %s\n", note.asString().c_str());
        std::fflush(stdout);
    }
    // Differences do not change the exit code; a script has to read the "differences" count.
    return ExitOk;
}

struct Restore {
    Document doc;
    bool save = false;
    void prepare(Preflight& line, const Args&) const {
        // The question names the target device and the kinds of settings at stake before anything
        // runs, and mentions saving when it was asked for.
        line.confirmations.push_back("write the settings of " + doc.path + " that differ from device " + std::to_string(line.device) +
                                     "'s (loop gains, protection, modes, calibration)" + (save ? ", and save them" : ""));
    }
};

// The whole file is read and checked here, so a bad value near its end stops the command before
// the first write.
Restore parseConfigRestore(const Args& args) { return {readDocument(args.positional[0]), args.has("save")}; }

// Takes the settings one by one: read the device, write the entries that differ, read each one
// back. Then it saves if asked to and everything matched, prints the record, and last turns any
// failure into an exception.
int runConfigRestore(Context& ctx, const Restore& restore) {
    const Document& doc = restore.doc;
    const bool save = restore.save;
    const std::string dev = "device " + std::to_string(ctx.device);
    const std::string what = "restoring the settings of " + dev + " from " + doc.path;
    // Read before the first write, so a device that does not answer ends the command while it is
    // still unchanged.
    const Value info = readInfo(ctx);
    Value written = Value::array(), notRestored = Value::array(), failed = Value::array();
    unsigned unchanged = 0;
    // These two choose the final error: firstFailure keeps the earliest failed call, mismatch says
    // that some write was accepted but did not hold.
    std::optional<CommandFailure> firstFailure;
    bool mismatch = false;
    // The entries written and verified so far, for the messages of an early end. The name hides
    // the function done inside this one.
    std::vector<std::string> done;
    auto fail = [&](const std::string& entry, const std::string& why) {
        Value f = Value::object();
        f.set("setting", entry).set("why", why);
        failed.push(f);
    };
    for (size_t k = 0; k < settings().size(); ++k) {
        if (!doc.values[k]) continue;
        const Setting& s = settings()[k];
        const std::vector<Values>& file = *doc.values[k];
        // Read just before this setting's own writes and not once at the start. control_pair and
        // control_word use the same codes, so the second has to be compared with what the first
        // may have changed.
        const std::vector<Values> device = readSetting(ctx, s);
        const auto fields = s.fields();
        for (unsigned i = 0; i < file.size(); ++i) {
            const std::string entry = std::string(s.key) + (s.selector ? "[" + std::to_string(i) + "]" : std::string());
            // Read-only fields that still differ once the entry is as the file has it (a write may
            // change them too: the device fills in parts of a calibration point itself).
            auto readOnlyLeft = [&](const Values& now) {
                for (size_t f = 0; f < fields.size(); ++f)
                    if (file[i][f] != now[f] && !s.writable(*fields[f])) {
                        Value n = Value::object();
                        n.set("setting", entry + "." + fields[f]->name)
                            .set("file", fieldValue(*fields[f], file[i][f]))
                            .set("device", fieldValue(*fields[f], now[f]))
                            .set("why", std::string("read-only: ") + s.readOnlyWhy);
                        notRestored.push(n);
                    }
            };
            // A difference in read-only fields alone is no reason to write, since a write could
            // not remove it. Once one writable field differs, the whole entry is sent, because one
            // request carries its values together.
            bool writeIt = false;
            for (size_t f = 0; f < fields.size(); ++f)
                if (file[i][f] != device[i][f] && s.writable(*fields[f])) writeIt = true;
            if (!writeIt) {
                readOnlyLeft(device[i]);
                // Also counts entries that differ in read-only fields; those fields are listed
                // under not_restored.
                ++unchanged;
                continue;
            }
            // Asked after a write is known to be needed and before it is sent, so an interrupt
            // does not fall between a write and its read-back. Entries that need no write pass by
            // without the question.
            if (interrupted())
                throw Interruption(what, "written so far: " + (done.empty() ? std::string("nothing") : std::to_string(done.size()) + " (" + done.back() + " last)") +
                                             "; " + dev + " runs with the settings as they are now until a reset" +
                                             "; restore again to finish");
            try {
                s.writeFn(ctx, static_cast<uint8_t>(i), s, file[i]);
                // Read back: a device may take a write and keep another value.
                Values back;
                // The read is inside the try as well, so an entry that was written but could not
                // be read back is listed as failed, not as written.
                s.readFn(ctx, static_cast<uint8_t>(i), s, back);
                std::string differs;
                for (size_t f = 0; f < fields.size(); ++f)
                    if (s.writable(*fields[f]) && back[f] != file[i][f])
                        differs += (differs.empty() ? "" : ", ") + std::string(fields[f]->name) + " " + fieldText(*fields[f], back[f]) +
                                   " instead of " + fieldText(*fields[f], file[i][f]);
                // The values read after the write are used here, not the earlier ones, so a field
                // the device filled in during the write is judged by what it holds now.
                readOnlyLeft(back);
                if (!differs.empty()) {
                    mismatch = true;
                    fail(entry, "written, but reads back " + differs);
                    // A value that did not hold is recorded and the remaining entries are still
                    // tried; the final error comes after the loop.
                    continue;
                }
                written.push(entry);
                done.push_back(entry);
            } catch (const CommandFailure& e) {
                // A refusal concerns this entry alone, so it is listed and the loop goes on. Any
                // other result leaves by the exception below, which skips the record and therefore
                // carries the number of entries already written.
                fail(entry, e.attempted + ": " + e.what());
                if (!firstFailure) firstFailure = e;
                // A silent device or a transport that refuses to send fails every later write too.
                if (e.result != ZU_RESULT_REFUSED) throw CommandFailure(what, e.result,
                                                                        e.attempted + " failed: " + e.what() + "; written before: " +
                                                                            std::to_string(done.size()) + " setting entries");
            }
        }
    }
    // Added to each restore whatever the file contains, so the record names these settings even
    // when everything else succeeded.
    for (const WriteOnly& w : writeOnly()) {
        Value n = Value::object();
        n.set("setting", w.setting).set("why", std::string("write-only: the device reports it nowhere, so the file cannot hold it (") + w.how + ")");
        notRestored.push(n);
    }
    const bool allWritten = failed.elements().empty();
    bool saved = false;
    // Saved only when no entry failed, so that a half-restored set does not outlast a reset. With
    // nothing to write the list of failures is empty too, and the save still takes place.
    if (save && allWritten) {
        saveSettings(ctx);
        saved = true;
    }
    Value v = Value::object();
    v.set("device", static_cast<unsigned>(ctx.device))
        .set("file", doc.path)
        .set("written", written)
        .set("verified", static_cast<unsigned>(written.elements().size()))
        .set("unchanged", unchanged)
        .set("failed", failed)
        .set("not_restored", notRestored)
        .set("notes", identityNotes(doc, info))
        .set("saved", saved);
    // Printed before the exceptions below, so the lists of written and failed entries reach the
    // user along with the error.
    ctx.print(v);
    if (save && !allWritten)
        ctx.note("not saved: " + std::to_string(failed.elements().size()) + " setting entries were not restored; " + dev +
                 " runs with the settings as they are now until a reset");
    if (!allWritten) {
        const std::string message = std::to_string(failed.elements().size()) + " setting entr" +
                                    (failed.elements().size() == 1 ? "y" : "ies") + " could not be restored (listed under 'failed')";
        // If calls failed and nothing else did, the first one's result decides the error. One
        // value that did not hold is enough to make it a protocol failure. Without a mismatch
        // firstFailure is set, since those are the two ways an entry gets into failed.
        if (firstFailure && !mismatch) throw CommandFailure(what, firstFailure->result, message);
        throw ToolFailure(ExitProtocol, what, message + ": " + dev + " took a write but keeps another value");
    }
    return ExitOk;
}

}  // namespace

std::vector<CommandSpec> configCommands() {
    using C = CommandSpec;
    // The option named "save" here is the one parseConfigRestore asks for. Each parse function is
    // paired with the run function that takes its result, so the two types have to match.
    return {
        C{"config", "", "the device's settings as one JSON document: back them up, compare them, restore them", {}, {
              C{"dump", "[FILE|-]", "read every setting the device reports into FILE (- or none: standard output)", {}, {},
                stepOf<parseConfigDump, runConfigDump>},
              C{"diff", "FILE", "show where the settings of FILE and the device's differ", {}, {}, stepOf<parseDocument, runConfigDiff>},
              C{"restore", "FILE", "write the settings of FILE that differ from the device's, each read back to verify",
                {{"save", "", "then store them, as 'save' does, once every one is verified"}}, {}, stepOf<parseConfigRestore, runConfigRestore>},
          }},
    };
}

}  // namespace zucli
