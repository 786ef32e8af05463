// SPDX-License-Identifier: Apache-2.0
// The result of a command as data: rendered as "label: value" lines for people, or as JSON for
// scripts, from the same record, so the two outputs never disagree.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zucli {

class Value {
public:
    enum class Kind { Null, Bool, Int, Real, String, Array, Object };
    using Member = std::pair<std::string, Value>;

    Value() = default;
    Value(bool b) : kind_(Kind::Bool), int_(b) {}
    Value(int v) : kind_(Kind::Int), int_(v) {}
    Value(unsigned v) : kind_(Kind::Int), int_(v) {}
    Value(long v) : kind_(Kind::Int), int_(v) {}
    Value(unsigned long v) : kind_(Kind::Int), int_(static_cast<int64_t>(v)) {}
    Value(long long v) : kind_(Kind::Int), int_(v) {}
    Value(unsigned long long v) : kind_(Kind::Int), int_(static_cast<int64_t>(v)) {}
    Value(double v) : kind_(Kind::Real), real_(v) {}
    Value(const char* s) : kind_(Kind::String), text_(s) {}
    Value(std::string s) : kind_(Kind::String), text_(std::move(s)) {}

    static Value object() { return Value(Kind::Object); }
    static Value array() { return Value(Kind::Array); }
    // A number that people read in hex ("0x00C8"); JSON keeps it a number.
    static Value hex(uint64_t v, int digits);
    // A number shown to people with its unit or a note ("120 ms"); JSON keeps the number.
    static Value withText(Value number, std::string text);

    Value& set(std::string key, Value v);  // object member, in insertion order
    Value& push(Value v);                  // array element
    const Value* find(const std::string& key) const;

    Kind kind() const { return kind_; }
    int64_t asInt() const { return kind_ == Kind::Real ? static_cast<int64_t>(real_) : int_; }
    double asReal() const { return kind_ == Kind::Real ? real_ : static_cast<double>(int_); }
    const std::string& asString() const { return text_; }
    const std::vector<Member>& members() const { return members_; }
    const std::vector<Value>& elements() const { return elements_; }

    std::string json() const;
    // The same JSON for people to read and compare line by line: an object or array that holds
    // objects gets one member per line, indented; the others stay on one line.
    std::string jsonLines(int indent = 0) const;
    // Indented "label: value" lines; keys print with spaces for underscores.
    std::string text(int indent = 0) const;

private:
    explicit Value(Kind k) : kind_(k) {}
    std::string scalarText() const;

    Kind kind_ = Kind::Null;
    int64_t int_ = 0;
    double real_ = 0;
    std::string text_;
    std::string display_;  // what people see for a number, when it is not its decimal form
    std::vector<Member> members_;
    std::vector<Value> elements_;
};

std::string jsonQuote(const std::string& s);

}  // namespace zucli
