// SPDX-License-Identifier: Apache-2.0
#include "json_reader.hpp"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace zucli {

namespace {

// Parses JSON text by recursive descent into a tree of Json values, and looks members and elements
// up in that tree. parseJson() sets a Reader at the start of the text; value() chooses by the
// first character and calls itself for members and elements, while all helpers move the one shared
// position i. A false result from string() or a nested value() ends the whole parse, and i stays
// about where reading stopped. The lookups return a reference to kNull when nothing is found, so
// chained indexing needs no check in between.
const Json kNull{};

struct Reader {
    const std::string& s;
    size_t i = 0;

    void space() {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    }
    // Moves i only on a full match, so value() can try one word after another from the same place.
    // compare() stops at the end of the text, so a cut-off "tru" is a plain mismatch.
    bool literal(const char* word) {
        const std::string w = word;
        if (s.compare(i, w.size(), w) != 0) return false;
        i += w.size();
        return true;
    }
    // Appends the decoded text to out and leaves i just past the closing quote. Used for member
    // names as well as values; a text that ends before the closing quote is refused.
    bool string(std::string& out) {
        if (i >= s.size() || s[i] != '"') return false;
        ++i;
        while (i < s.size() && s[i] != '"') {
            char c = s[i++];
            if (c == '\\') {
                if (i >= s.size()) return false;
                const char e = s[i++];
                switch (e) {
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case '"': case '\\': case '/': out += e; break;
                case 'u': {
                    if (i + 4 > s.size()) return false;
                    for (size_t k = i; k < i + 4; ++k)
                        if (!std::isxdigit(static_cast<unsigned char>(s[k]))) return false;
                    // UTF-8 of a code point of the basic plane (a surrogate pair is kept as two).
                    const auto point = static_cast<unsigned>(std::strtoul(s.substr(i, 4).c_str(), nullptr, 16));
                    if (point < 0x80) {
                        out += static_cast<char>(point);
                    } else if (point < 0x800) {
                        out += static_cast<char>(0xC0 | (point >> 6));
                        out += static_cast<char>(0x80 | (point & 0x3F));
                    } else {
                        out += static_cast<char>(0xE0 | (point >> 12));
                        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
                        out += static_cast<char>(0x80 | (point & 0x3F));
                    }
                    i += 4;
                    break;
                }
                default: return false;
                }
            } else if (static_cast<unsigned char>(c) < 0x20) {
                return false;  // a control character must be escaped
            } else {
                out += c;
            }
        }
        if (i >= s.size()) return false;
        ++i;
        return true;
    }
    // Number of value() calls in progress. It bounds the recursion and with it the stack: 64
    // nested brackets are read, a 65th is refused.
    size_t depth = 0;
    bool value(Json& out) {
        space();
        if (i >= s.size() || depth >= 64) return false;
        // Lowers depth again on whichever return leaves value(), so siblings do not add up as if
        // they were nested.
        struct Level {
            size_t& d;
            explicit Level(size_t& depth) : d(depth) { ++d; }
            ~Level() { --d; }
        } level(depth);
        const char c = s[i];
        if (c == '{') {
            out.kind = Json::Kind::Object;
            ++i;
            space();
            if (i < s.size() && s[i] == '}') return ++i, true;
            for (;;) {
                space();
                std::string key;
                if (!string(key)) return false;
                space();
                if (i >= s.size() || s[i++] != ':') return false;
                if (out.object.count(key)) return false;  // a member given twice says two things
                if (!value(out.object[key])) return false;
                space();
                if (i < s.size() && s[i] == ',') {
                    // After a comma another member must follow: in {"a":1,} string() meets '}'
                    // instead of a quote and the parse fails.
                    ++i;
                    continue;
                }
                return i < s.size() && s[i++] == '}';
            }
        }
        if (c == '[') {
            out.kind = Json::Kind::Array;
            ++i;
            space();
            if (i < s.size() && s[i] == ']') return ++i, true;
            for (;;) {
                out.array.emplace_back();
                if (!value(out.array.back())) return false;
                space();
                if (i < s.size() && s[i] == ',') {
                    ++i;
                    continue;
                }
                return i < s.size() && s[i++] == ']';
            }
        }
        if (c == '"') {
            out.kind = Json::Kind::String;
            return string(out.string);
        }
        if (literal("true")) return out.kind = Json::Kind::Bool, out.boolean = true, true;
        // boolean is left at its default, false; likewise "null" below leaves kind at Null.
        if (literal("false")) return out.kind = Json::Kind::Bool, true;
        if (literal("null")) return true;
        // A JSON number: strtod alone would also take "nan", "inf", hex and a leading '+'.
        if (c != '-' && !std::isdigit(static_cast<unsigned char>(c))) return false;
        char* end = nullptr;
        out.number = std::strtod(s.c_str() + i, &end);
        // An overflowing number such as 1e999 comes back from strtod as infinity and is refused
        // here.
        if (end == s.c_str() + i || !std::isfinite(out.number)) return false;
        for (const char* p = s.c_str() + i; p < end; ++p)
            if (*p == 'x' || *p == 'X' || *p == 'n' || *p == 'N' || *p == 'i' || *p == 'I') return false;
        out.kind = Json::Kind::Number;
        i = static_cast<size_t>(end - s.c_str());
        return true;
    }
};

}  // namespace

const Json& Json::operator[](const std::string& key) const {
    if (kind != Kind::Object) return kNull;
    auto it = object.find(key);
    return it == object.end() ? kNull : it->second;
}

const Json& Json::operator[](size_t index) const {
    return kind == Kind::Array && index < array.size() ? array[index] : kNull;
}

std::optional<Json> parseJson(const std::string& text, size_t* at) {
    Reader r{text};
    Json out;
    // Trailing white space is skipped before the comparison, so "1 \n" is accepted and "1 2" is
    // not.
    const bool whole = r.value(out) && (r.space(), r.i == text.size());
    if (at) *at = r.i;
    if (!whole) return std::nullopt;
    return out;
}

}  // namespace zucli
