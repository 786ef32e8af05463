// SPDX-License-Identifier: Apache-2.0
#include "json_reader.hpp"

#include <cctype>
#include <cstdlib>

namespace zutest {

namespace {

// The lookups return references, so a miss needs an object that outlives the call.
const Json kNull{};

// Recursive descent over one shared cursor, i. After a failure the cursor and the output stay half
// way, so parseJson drops both.
struct Reader {
    const std::string& s;
    size_t i = 0;

    void space() {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    }
    // Moves the cursor only on a match, so value() can try one word after another. compare() clips
    // at the end of the text, so a cut-off "tru" is simply unequal.
    bool literal(const char* word) {
        const std::string w = word;
        if (s.compare(i, w.size(), w) != 0) return false;
        i += w.size();
        return true;
    }
    // Starts on the opening quote and leaves the cursor just past the closing one.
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
                case 'u': {
                    if (i + 4 > s.size()) return false;
                    out += static_cast<char>(std::strtol(s.substr(i, 4).c_str(), nullptr, 16));
                    i += 4;
                    break;
                }
                default: out += e;
                }
            } else {
                out += c;
            }
        }
        // The loop also stops at the end of the text, which means the closing quote never came.
        if (i >= s.size()) return false;
        ++i;
        return true;
    }
    bool value(Json& out) {
        space();
        if (i >= s.size()) return false;
        const char c = s[i];
        if (c == '{') {
            out.kind = Json::Kind::Object;
            ++i;
            space();
            // The empty object returns here because the loop demands a key. That is also why
            // {"a":1,} fails: after the comma there is no quote.
            if (i < s.size() && s[i] == '}') return ++i, true;
            for (;;) {
                space();
                std::string key;
                if (!string(key)) return false;
                space();
                if (i >= s.size() || s[i++] != ':') return false;
                if (!value(out.object[key])) return false;
                space();
                if (i < s.size() && s[i] == ',') {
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
        if (literal("false")) return out.kind = Json::Kind::Bool, true;
        if (literal("null")) return true;
        char* end = nullptr;
        // strtod stops at the string's terminating NUL. If it consumes nothing, the text is no
        // known value and is refused.
        out.number = std::strtod(s.c_str() + i, &end);
        if (end == s.c_str() + i) return false;
        out.kind = Json::Kind::Number;
        i = static_cast<size_t>(end - s.c_str());
        return true;
    }
};

}  // namespace

// A missing key or a wrong kind gives the null value, which can be indexed again, so chained
// lookups need no checks between them.
const Json& Json::operator[](const std::string& key) const {
    if (kind != Kind::Object) return kNull;
    auto it = object.find(key);
    return it == object.end() ? kNull : it->second;
}

const Json& Json::operator[](size_t index) const {
    return kind == Kind::Array && index < array.size() ? array[index] : kNull;
}

std::optional<Json> parseJson(const std::string& text) {
    Reader r{text};
    Json out;
    if (!r.value(out)) return std::nullopt;
    r.space();
    // Only white space may follow the value: "{} x" stops at 3 of 4 characters and is refused.
    if (r.i != text.size()) return std::nullopt;
    return out;
}

}  // namespace zutest
