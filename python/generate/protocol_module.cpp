// SPDX-License-Identifier: Apache-2.0
// Writes the Python binding's view of the protocol table (python/zugripper/_protocol.py) to the
// file it is given: the command codes' rows, the tick modulus, the motion status layout, and the result
// codes' names and texts as the public header's ZuResultName and ZuResultText give them. The build
// runs it and a test compares its output with the checked-in module.
#include <ZuGripperLib.h>
#include <protocol_table.hpp>
#include <wire.hpp>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {

namespace p = zu::protocol;

std::string py(const char* text) {
    std::string literal = "\"";
    for (const char* c = text; *c; ++c) {
        if (*c == '"' || *c == '\\') literal += '\\';
        literal += *c;
    }
    return literal + "\"";
}

const char* py(bool b) { return b ? "True" : "False"; }

FILE* out = nullptr;

template <class... A>
void print(const char* format, A... args) {
    if constexpr (sizeof...(A) == 0) std::fputs(format, out);
    else std::fprintf(out, format, args...);
}

// "null-argument" -> "NULL_ARGUMENT", "stop/brake" -> "STOP_BRAKE"
std::string constantName(const char* name) {
    std::string constant;
    for (const char* c = name; *c; ++c)
        constant += *c == '-' || *c == '/' ? '_' : static_cast<char>(*c >= 'a' && *c <= 'z' ? *c - 'a' + 'A' : *c);
    return constant;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.py\n", argv[0]);
        return 2;
    }
    out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    print("# SPDX-License-Identifier: Apache-2.0\n");
    print("# Generated from src/protocol/protocol_table.hpp, src/wire/wire.hpp and include/ZuGripperLib.h by\n");
    print("# python/generate/protocol_module.cpp: do not edit; build the target\n");
    print("# zugripper_protocol_module_update to write it again.\n");
    print("\"\"\"The protocol table as the binding reads it: one row per command code, the tick modulus,\n");
    print("the frame's lengths and identifiers, the motion status layout, and the result codes' names\n");
    print("and texts.\"\"\"\n\n");
    print("from typing import Dict, FrozenSet, NamedTuple, Tuple\n\n");

    print("# The value at which the tick counter wraps.\n");
    print("TICK_MODULUS = %u\n\n", p::kTickModulus);

    print("# The frame on the wire: the data length of each DLC code (a frame of another length goes out\n");
    print("# padded with zeros to the next), the largest 11-bit identifier, and the mark and mask of a\n");
    print("# 29-bit identifier in a ServoFrame's id.\n");
    print("FD_LENGTHS: Tuple[int, ...] = (");
    for (size_t i = 0; i < std::size(zu::wire::kDlcLength); ++i) print("%s%u", i ? ", " : "", zu::wire::kDlcLength[i]);
    print(")\nMAX_STANDARD_ID = 0x%X\nEXTENDED_FLAG = 0x%X\nEXTENDED_MASK = 0x%X\n", zu::wire::kMaxStandardId,
          zu::wire::kExtendedFlag, zu::wire::kMaxExtendedId);
    print("# Replies come from REPLY_ID_OFFSET + the device identifier; ANY_ID matches every device.\n");
    print("REPLY_ID_OFFSET = 0x%X\nANY_ID = %u\n\n", ZU_REPLY_ID_OFFSET, ZU_ANY_ID);

    print("\nclass CodeRow(NamedTuple):\n");
    print("    \"\"\"One command code: lengths of its request and reply (code included), the library's reply\n");
    print("    check (reply_kind, checked_len), how a reply says no (refusal), its marks, and the meanings of\n");
    print("    its answer field (value_size bytes little-endian from data[value_at]).\"\"\"\n");
    print("    code: int\n    name: str\n    request_len: int\n    reply_len: int\n    reply_kind: str\n");
    print("    checked_len: int\n    refusal: str\n    multi_frame: bool\n    unsolicited: bool\n    echo_len: int\n");
    print("    value_at: int\n    value_size: int\n    value_name: str\n    meanings: Dict[int, str]\n");
    print("    slow_reply: bool\n\n\n");

    print("CODES: Dict[int, CodeRow] = {\n");
    for (const p::CodeRow& r : p::kCodes) {
        std::string meanings = "{";
        for (const p::Meaning& m : r.meanings)
            meanings += (meanings.size() > 1 ? ", " : "") + std::to_string(m.value) + ": " + py(m.text);
        meanings += "}";
        print("    0x%02X: CodeRow(0x%02X, %s, %u, %u, %s, %u, %s, %s, %s, %u, %u, %u, %s, %s, %s),\n", r.code, r.code,
                    py(r.name).c_str(), r.requestLen, r.replyLen, py(p::replyKindName(r.replyKind)).c_str(), r.checkedLen,
                    py(p::refusalName(r.refusal)).c_str(), py(r.multiFrame), py(r.unsolicited), r.echoLen, r.valueAt,
                    r.valueSize, py(r.valueName).c_str(), meanings.c_str(), py(r.slowReply));
    }
    print("}\n\n");
    print("# The codes whose answer to one request is several frames.\n");
    print("MULTI_FRAME_CODES: FrozenSet[int] = frozenset(code for code, row in CODES.items() if row.multi_frame)\n");
    print("# The codes the device also sends unasked.\n");
    print("UNSOLICITED_CODES: FrozenSet[int] = frozenset(code for code, row in CODES.items() if row.unsolicited)\n");
    print("# The codes whose reply can take seconds, long enough for the status stream to crowd it out.\n");
    print("SLOW_REPLY_CODES: FrozenSet[int] = frozenset(code for code, row in CODES.items() if row.slow_reply)\n\n");
    print("# Each code by its row's name.\n");
    for (const p::CodeRow& r : p::kCodes) print("CODE_%s = 0x%02X\n", constantName(r.name).c_str(), r.code);
    print("\n");

    print("# The motion state, the status byte's high nibble.\n");
    print("MOTION_STATES: Dict[int, str] = {");
    for (size_t i = 0; i < std::size(p::kMotionStates); ++i)
        print("%s%u: %s", i ? ", " : "", static_cast<unsigned>(p::kMotionStates[i].value), py(p::kMotionStates[i].name).c_str());
    print("}\nUNKNOWN_STATE = %s\n", py(p::stateName(0xFF)).c_str());
    print("# The flags of the low nibble: bit, name, mark in the status line while set and while clear.\n");
    print("STATUS_FLAGS: Tuple[Tuple[int, str, str, str], ...] = (\n");
    for (const p::StatusFlag& f : p::kStatusFlags)
        print("    (0x%X, %s, %s, %s),\n", f.bit, py(f.name).c_str(), py(f.setMark).c_str(), py(f.clearMark).c_str());
    print(")\n");
    print("# The fields of the 16 extra bytes: name -> (offset, size, divisor to its unit).\n");
    print("STATUS_EXTRAS: Dict[str, Tuple[int, int, int]] = {\n");
    for (const p::StatusExtra& e : p::kStatusExtras) print("    %s: (%u, %u, %u),\n", py(e.name).c_str(), e.at, e.size, e.divisor);
    print("}\n\n");

    // The header's functions name every result code; the name most values share is the one they
    // give a value that is no result code.
    std::map<std::string, int> seen;
    for (int v = 0; v < 256; ++v) ++seen[ZuResultName(static_cast<uint8_t>(v))];
    std::string unknown;
    for (const auto& [name, count] : seen)
        if (unknown.empty() || count > seen[unknown]) unknown = name;
    uint8_t unknownValue = 0;
    while (unknown != ZuResultName(unknownValue)) ++unknownValue;
    print("# The result codes with their names and texts (the header's ZuResultName and ZuResultText).\n");
    for (int v = 0; v < 256; ++v) {
        const char* name = ZuResultName(static_cast<uint8_t>(v));
        if (unknown != name) print("%s = %d\n", constantName(name).c_str(), v);
    }
    print("RESULT_NAMES: Dict[int, str] = {\n");
    for (int v = 0; v < 256; ++v) {
        const char* name = ZuResultName(static_cast<uint8_t>(v));
        if (unknown != name) print("    %d: %s,\n", v, py(name).c_str());
    }
    print("}\nRESULT_TEXTS: Dict[int, str] = {\n");
    for (int v = 0; v < 256; ++v) {
        const uint8_t u = static_cast<uint8_t>(v);
        if (unknown != ZuResultName(u)) print("    %d: %s,\n", v, py(ZuResultText(u)).c_str());
    }
    print("}\nUNKNOWN_RESULT_NAME = %s\nUNKNOWN_RESULT_TEXT = %s\n", py(unknown.c_str()).c_str(),
                py(ZuResultText(unknownValue)).c_str());
    return std::fclose(out) == 0 ? 0 : 1;
}
