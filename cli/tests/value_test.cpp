// SPDX-License-Identifier: Apache-2.0
// One result record, two renderings: JSON that a parser accepts, and lines that people read.
#include "value.hpp"

#include <gtest/gtest.h>

using zucli::Value;

namespace {

// Builds small Value records and compares the exact output of json() and text(), covering string
// escapes, hex numbers, nesting and repeated keys.
TEST(Value, JsonEscapesWhatStringsMayHold) {
    Value v = Value::object();
    v.set("text", std::string("a\"b\\c\n\x01"));
    EXPECT_EQ(v.json(), R"({"text":"a\"b\\c\n\u0001"})");
}

TEST(Value, HexNumbersStayNumbersInJson) {
    Value v = Value::object();
    // The second argument sets the digits in text only: 0xC8 with 4 prints as 0x00C8, while JSON
    // gets plain 200.
    v.set("word", Value::hex(0xC8, 4)).set("list", Value::array().push(Value::hex(1, 2)).push(2));
    EXPECT_EQ(v.json(), R"({"word":200,"list":[1,2]})");
    EXPECT_EQ(v.text(), "word: 0x00C8\nlist: 0x01 2\n");
}

TEST(Value, NestedRecordsIndentInText) {
    Value inner = Value::object();
    inner.set("kp", 10).set("ki", 2);
    Value v = Value::object();
    v.set("device", 5).set("speed_loop", inner).set("ok", true);
    // Text turns the key's underscore into a space and true into yes; JSON keeps both.
    EXPECT_EQ(v.text(), "device: 5\nspeed loop:\n  kp: 10\n  ki: 2\nok: yes\n");
    EXPECT_EQ(v.json(), R"({"device":5,"speed_loop":{"kp":10,"ki":2},"ok":true})");
}

TEST(Value, SettingAKeyAgainReplacesItInPlace) {
    Value v = Value::object();
    // The second a takes the first one's place, ahead of b.
    v.set("a", 1).set("b", 2).set("a", 3);
    EXPECT_EQ(v.json(), R"({"a":3,"b":2})");
}

}  // namespace
