// SPDX-License-Identifier: Apache-2.0
// A small JSON reader: the settings files that config diff and restore read, and the tests, which
// check the tool's --json output as structure, not as text.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zucli {

struct Json {
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string string;
    std::vector<Json> array;
    std::map<std::string, Json> object;

    // Member by key; a Null value when absent or when this is no object.
    const Json& operator[](const std::string& key) const;
    const Json& operator[](size_t index) const;
    bool has(const std::string& key) const { return kind == Kind::Object && object.count(key) != 0; }
};

// The value of the whole text, or nothing when it is not exactly one JSON value (at most 64
// levels deep; where in the text it stopped in *at when given).
std::optional<Json> parseJson(const std::string& text, size_t* at = nullptr);

}  // namespace zucli
