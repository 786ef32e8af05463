// SPDX-License-Identifier: Apache-2.0
#include "value.hpp"

#include <cstring>

#include <cmath>
#include <cstdio>

namespace zucli {

// Builds a tree of values and renders it as compact JSON, as indented JSON or as lines for people.
// The kind chosen at construction decides which fields count, and each renderer recurses through
// members_ or elements_. A number may also carry display_, which the text output prefers and the
// JSON output never reads: 200 with four digits shows as 0x00C8 but is 200 in JSON.
Value Value::hex(uint64_t v, int digits) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%0*llX", digits, static_cast<unsigned long long>(v));
    return withText(Value(static_cast<unsigned long long>(v)), buf);
}

// The number arrives by value, so the caller's own copy keeps its display text.
Value Value::withText(Value number, std::string text) {
    number.display_ = std::move(text);
    return number;
}

// A key already present gets its new value in its old place, so keys stay unique and keep their
// first order. The kind is not changed here: members set on a Value that is not an object do not
// appear in its output.
Value& Value::set(std::string key, Value v) {
    for (auto& m : members_)
        if (m.first == key) {
            m.second = std::move(v);
            return *this;
        }
    members_.emplace_back(std::move(key), std::move(v));
    return *this;
}

Value& Value::push(Value v) {
    elements_.push_back(std::move(v));
    return *this;
}

// The pointer leads into members_, so a later set that adds a key can leave it dangling.
const Value* Value::find(const std::string& key) const {
    for (const auto& m : members_)
        if (m.first == key) return &m.second;
    return nullptr;
}

std::string jsonQuote(const std::string& s) {
    std::string out = "\"";
    for (char ch : s) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the c < 0x20 test;
        // as unsigned they go out unchanged, which keeps UTF-8 text whole.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string Value::json() const {
    switch (kind_) {
    case Kind::Null: return "null";
    case Kind::Bool: return int_ ? "true" : "false";
    case Kind::Int: return std::to_string(int_);
    case Kind::Real: {
        // JSON has no notation for infinity or NaN.
        if (!std::isfinite(real_)) return "null";
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.9g", real_);
        return buf;
    }
    case Kind::String: return jsonQuote(text_);
    case Kind::Array: {
        std::string out = "[";
        for (size_t i = 0; i < elements_.size(); ++i) out += (i ? "," : "") + elements_[i].json();
        return out + "]";
    }
    case Kind::Object: {
        std::string out = "{";
        for (size_t i = 0; i < members_.size(); ++i)
            out += (i ? "," : "") + jsonQuote(members_[i].first) + ":" + members_[i].second.json();
        return out + "}";
    }
    }
    return "null";
}

std::string Value::jsonLines(int indent) const {
    // Looks one level down only. For an object's array member the first element decides, while an
    // array is searched to its end.
    const auto holdsObjects = [](const Value& v) {
        if (v.kind_ == Kind::Object)
            for (const auto& m : v.members_)
                if (m.second.kind_ == Kind::Object || (m.second.kind_ == Kind::Array && !m.second.elements_.empty() &&
                                                       m.second.elements_.front().kind_ == Kind::Object))
                    return true;
        if (v.kind_ == Kind::Array)
            for (const auto& e : v.elements_)
                if (e.kind_ == Kind::Object) return true;
        return false;
    };
    // This ends the recursion: {"a":1,"b":[1,2]} stays on one line, while {"a":{"b":1}} is opened
    // up with its inner object on one line.
    if (!holdsObjects(*this)) return json();
    const std::string inner(static_cast<size_t>(indent + 2), ' ');
    std::string out = kind_ == Kind::Object ? "{\n" : "[\n";
    if (kind_ == Kind::Object)
        for (size_t i = 0; i < members_.size(); ++i)
            out += inner + jsonQuote(members_[i].first) + ": " + members_[i].second.jsonLines(indent + 2) +
                   (i + 1 < members_.size() ? ",\n" : "\n");
    else
        for (size_t i = 0; i < elements_.size(); ++i)
            out += inner + elements_[i].jsonLines(indent + 2) + (i + 1 < elements_.size() ? ",\n" : "\n");
    // The closing bracket takes the outer indent, and the opening one takes none because it
    // follows a key or an indent already written.
    return out + std::string(static_cast<size_t>(indent), ' ') + (kind_ == Kind::Object ? "}" : "]");
}

std::string Value::scalarText() const {
    if (!display_.empty()) return display_;
    switch (kind_) {
    case Kind::Null: return "-";
    case Kind::Bool: return int_ ? "yes" : "no";
    case Kind::Int: return std::to_string(int_);
    case Kind::Real: {
        char buf[40];
        // Seven significant digits for people, against nine in the JSON.
        std::snprintf(buf, sizeof buf, "%.7g", real_);
        return buf;
    }
    case Kind::String: return text_;
    default: return {};
    }
}

namespace {
// A key's unit suffix stays in JSON ("rise_time_ms") but not in the label of a value that people
// see with its unit already ("rise time: 161.0 ms").
std::string label(const std::string& key, bool showsUnit = false) {
    std::string out = key;
    if (showsUnit)
        for (const char* unit : {"_ms", "_ma", "_percent"}) {
            const size_t n = std::strlen(unit);
            // The strict comparison keeps a key that is nothing but a suffix, so the label cannot
            // become empty.
            if (out.size() > n && out.compare(out.size() - n, n, unit) == 0) {
                out.resize(out.size() - n);
                break;
            }
        }
    for (char& c : out)
        if (c == '_') c = ' ';
    return out;
}
// An empty array counts as scalar, and text shows it as "-".
bool isScalarArray(const Value& v) {
    for (const auto& e : v.elements())
        if (e.kind() == Value::Kind::Array || e.kind() == Value::Kind::Object) return false;
    return true;
}
}  // namespace

std::string Value::text(int indent) const {
    // A negative indent cast to size_t would ask for an enormous string.
    const std::string pad(static_cast<size_t>(indent > 0 ? indent : 0), ' ');
    if (kind_ == Kind::Object) {
        std::string out;
        for (const auto& [key, v] : members_) {
            if (v.kind() == Kind::Object || (v.kind() == Kind::Array && !isScalarArray(v)))
                out += pad + label(key) + ":\n" + v.text(indent + 2);
            else
                out += pad + label(key, !v.display_.empty()) + ": " + v.text(0) + "\n";
        }
        return out;
    }
    if (kind_ == Kind::Array) {
        if (isScalarArray(*this)) {
            if (elements_.empty()) return "-";
            std::string out;
            for (size_t i = 0; i < elements_.size(); ++i) out += (i ? " " : "") + elements_[i].scalarText();
            return out;
        }
        std::string out;
        for (const auto& e : elements_) {
            std::string body = e.text(indent + 2);
            // The element was rendered two columns deeper, and the dash takes those two columns on
            // its first line: at indent 0, "  id: 5" becomes "- id: 5". The size test leaves out
            // an empty object, whose body has no columns to replace.
            if (body.size() > static_cast<size_t>(indent + 2)) body.replace(static_cast<size_t>(indent), 2, "- ");
            out += body;
        }
        return out;
    }
    return scalarText();
}

}  // namespace zucli
