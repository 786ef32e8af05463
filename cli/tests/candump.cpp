// SPDX-License-Identifier: Apache-2.0
#include "candump.hpp"

#include <fstream>
#include <regex>

namespace zutest {

std::optional<LoggedFrame> parseCandumpLine(const std::string& line) {
    // Group 6, the flags digit, matches only in the ## form, so its presence later tells CAN FD
    // from classic.
    static const std::regex pattern(R"(^\((\d+)\.(\d{6})\) (\S+) ([0-9A-F]{3}|[0-9A-F]{8})(##([0-9A-F])|#)((?:[0-9A-F]{2})*)$)");
    std::smatch m;
    if (!std::regex_match(line, m, pattern)) return std::nullopt;
    LoggedFrame out;
    // Exactly six fraction digits are already microseconds: (12.000345) gives 12000345.
    out.micros = std::stoll(m[1]) * 1000000 + std::stoll(m[2]);
    out.iface = m[3];
    // The digit count decides, not the value: 00000005 is extended, 005 is not.
    out.frame.extended = m[4].length() == 8;
    out.frame.id = static_cast<uint32_t>(std::stoul(m[4], nullptr, 16));
    out.frame.fd = m[6].matched;
    out.frame.flags = out.frame.fd ? static_cast<uint8_t>(std::stoul(m[6], nullptr, 16)) : 0;
    const std::string data = m[7];
    // The pattern leaves the data length open, so this bound must precede the copy into
    // frame.data.
    if (data.size() / 2 > (out.frame.fd ? 64u : 8u)) return std::nullopt;
    out.frame.len = static_cast<uint8_t>(data.size() / 2);
    for (size_t i = 0; i < out.frame.len; ++i)
        out.frame.data[i] = static_cast<uint8_t>(std::stoul(data.substr(2 * i, 2), nullptr, 16));
    return out;
}

std::vector<std::optional<LoggedFrame>> readCandumpFile(const std::string& path) {
    std::vector<std::optional<LoggedFrame>> lines;
    // A file that cannot be opened gives an empty result, just as an empty file does.
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) lines.push_back(parseCandumpLine(line));
    return lines;
}

}  // namespace zutest
