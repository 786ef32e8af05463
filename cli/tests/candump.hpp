// SPDX-License-Identifier: Apache-2.0
// A reader of candump log lines, written apart from the tool's writer so that a trace is checked
// by a second pair of eyes: "(seconds.micros) iface ID##F<hex data>" for CAN FD frames,
// "(seconds.micros) iface ID#<hex data>" for classic ones.
#pragma once

#include "frame_conversion.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zutest {

struct LoggedFrame {
    int64_t micros = 0;
    std::string iface;
    zucli::WireFrame frame;
};

// One line (without newline), or nothing when it is not a frame line of the log format.
std::optional<LoggedFrame> parseCandumpLine(const std::string& line);
// Every line of a file; a line that does not parse yields an entry with an empty iface.
std::vector<std::optional<LoggedFrame>> readCandumpFile(const std::string& path);

}  // namespace zutest
