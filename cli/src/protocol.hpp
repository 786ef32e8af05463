// SPDX-License-Identifier: Apache-2.0
// The fields of every command code's request and reply, beside the protocol table's row (name,
// refusal rule, multi-frame and unsolicited marks, echo length, answer meanings), which this file
// takes as it is. The bus decoder reads frames through it; the tool uses it to tell a reply whose
// code was damaged from one that never came.
#pragma once

#include <protocol_table.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zucli {

enum class FieldKind : uint8_t {
    U8,
    U16,    // little-endian
    I16,
    U24,    // positions and sizes of the upgrade and log commands
    U32,
    Hex8,
    Hex16,
    Hex32,
    F32,    // the float of the calibration polynomial, bit for bit
    Bytes,  // size bytes in hex
    Text,   // size bytes of device text (version, serial code)
    Status, // the motion status, from data[1] to the end
    Force,  // a force report, from data[1] to the end
};

// One value a device takes in a request field, with what it makes the device do.
struct Choice {
    uint32_t value;
    const char* meaning = "";
};

// The values a device takes in a request field; every value of the field's width when none is
// named. The tool checks what it sends against this before anything goes out.
struct Allowed {
    std::vector<Choice> choices;       // these values alone; or
    uint32_t lowest = 0, highest = 0;  // a range (when highest is not 0)
    const char* unit = "";             // "bit/s", "Hz"
    bool any() const { return choices.empty() && highest == 0; }
};

struct Field {
    const char* name;
    FieldKind kind;
    uint8_t at;        // data index of the first byte
    uint8_t size = 0;  // Bytes and Text only: how many (0: to the end of the frame)
    Allowed allowed = {};
};

// How a reply of a code says no, for the decoder's verdict (the protocol table's rule; Special is
// a rule of its own, see replyVerdict).
using Refusal = zu::protocol::Refusal;

// A code's row of the protocol table with its fields. The marks are the row's, copied when the
// table is made.
struct CodeInfo {
    const zu::protocol::CodeRow* row;
    uint8_t code;
    const char* name;
    std::vector<Field> request;
    std::vector<Field> reply;
    std::vector<Field> requestLong = {};  // the request's fields when it is longer than requestLongFrom
    uint8_t requestLongFrom = 0;
    Refusal refusal = Refusal::None;
    bool unsolicited = false;  // the device also sends it unasked (periodic status, force reports)
    bool multiFrame = false;   // one request, several reply frames (version segments, upgrade states)
    uint8_t echoLength = 0;    // the reply repeats data[1..echoLength] of its request (the position of a log read)
};

// The table, in code order: one entry per row of the protocol table.
const std::vector<CodeInfo>& codeTable();
// The entry of code, or null for a code no command uses.
const CodeInfo* findCode(uint8_t code);

// The field called name of code's request (its long form included); null when there is none.
const Field* requestField(uint8_t code, const std::string& name);
// The largest value the field's bytes hold (a Bytes field of up to 8 bytes as one little-endian number).
uint64_t fieldMax(const Field& field);
// Whether the device takes value in the field (its width and its allowed values; only, when not
// empty, narrows them to the values a command sends).
bool allows(const Field& field, uint64_t value, const std::vector<uint32_t>& only = {});
// What the device takes in the field, in words: "0 (open) or 1 (close)", "0 to 1000 Hz".
std::string allowedText(const Field& field, const std::vector<uint32_t>& only = {});
std::string allowedText(uint8_t code, const std::string& field, const std::vector<uint32_t>& only = {});
// Empty when the device takes every one of values (field name and value) in code's request;
// otherwise why not, in words.
std::string refusedValues(uint8_t code, const std::vector<std::pair<std::string, uint64_t>>& values);

// Bytes as upper-case hex digits, two per byte, nothing between them.
std::string hexBytes(const uint8_t* bytes, size_t size);

// "name=value" for every field that len covers, space-separated.
std::string decodeFields(const std::vector<Field>& fields, const uint8_t* data, uint8_t len);
// The fields of a request (the long form when the frame is long enough).
std::string decodeRequest(const CodeInfo& info, const uint8_t* data, uint8_t len);
// Empty when the reply is the device's yes; otherwise what it said no with, in words.
std::string replyVerdict(const CodeInfo& info, const uint8_t* data, uint8_t len);

}  // namespace zucli
