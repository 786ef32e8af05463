// SPDX-License-Identifier: Apache-2.0
#include "wire.hpp"

#include <algorithm>
#include <cstring>

namespace zu::wire {

ServoFrame padToCanFd(ServoFrame frame) {
    const uint8_t len = std::min(frame.len, kMaxLength);
    std::fill(frame.data + len, frame.data + kMaxLength, uint8_t{0});
    frame.len = canFdLength(len);
    return frame;
}

bool toWire(const ServoFrame& frame, WireFrame& out) {
    const uint32_t id = frame.id & ~kExtendedFlag;
    if (id > kMaxExtendedId || frame.len > kMaxLength) return false;
    WireFrame wire;
    wire.id = id;
    wire.extended = (frame.id & kExtendedFlag) != 0 || id > kMaxStandardId;
    wire.fd = true;
    wire.len = canFdLength(frame.len);
    wire.flags = kFlagBitRateSwitch;
    std::memcpy(wire.data, frame.data, frame.len);  // the rest of wire.data stays zero: the padding
    out = wire;
    return true;
}

bool fromWire(const WireFrame& wire, ServoFrame& out) {
    if (wire.fd ? !isCanFdLength(wire.len) : wire.len > kMaxClassicLength) return false;
    ServoFrame frame{};
    frame.id = wire.extended ? (wire.id & kMaxExtendedId) | kExtendedFlag : wire.id & kMaxStandardId;
    frame.len = wire.len;
    std::memcpy(frame.data, wire.data, wire.len);
    out = frame;
    return true;
}

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool allDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The decimal value of a string of digits (at most 18, so that it cannot overflow).
int64_t decimal(std::string_view s) {
    int64_t v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
}

void appendHex(std::string& out, uint32_t v, int digits) {
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0x0F];
}

}  // namespace

std::string candumpLine(int64_t micros, std::string_view iface, const WireFrame& frame) {
    // "(" seconds "." six digits ") " iface " " identifier "##" flag data: at most 170 characters.
    std::string line;
    line.reserve(48 + iface.size() + size_t{2} * kMaxLength);
    line += '(';
    line += std::to_string(micros / 1000000);
    line += '.';
    const std::string fraction = std::to_string(micros % 1000000);
    line.append(6 - fraction.size(), '0');
    line += fraction;
    line += ") ";
    line += iface;
    line += ' ';
    appendHex(line, frame.id, frame.extended ? 8 : 3);
    if (frame.fd) {
        line += "##";
        line += kHex[frame.flags & 0x0F];
    } else {
        line += '#';
    }
    for (uint8_t i = 0; i < frame.len && i < kMaxLength; ++i) appendHex(line, frame.data[i], 2);
    return line;
}

std::optional<LoggedFrame> parseCandumpLine(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    // (seconds.fraction)
    if (text.empty() || text.front() != '(') return std::nullopt;
    const size_t close = text.find(')');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view stamp = text.substr(1, close - 1);
    const size_t dot = stamp.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view seconds = stamp.substr(0, dot), fraction = stamp.substr(dot + 1);
    if (!allDigits(seconds) || seconds.size() > 12 || !allDigits(fraction) || fraction.size() > 9) return std::nullopt;
    LoggedFrame f;
    int64_t micros = decimal(fraction.substr(0, std::min<size_t>(fraction.size(), 6)));
    for (size_t k = fraction.size(); k < 6; ++k) micros *= 10;
    f.micros = decimal(seconds) * 1000000 + micros;
    // iface
    size_t at = close + 1;
    while (at < text.size() && text[at] == ' ') ++at;
    const size_t space = text.find(' ', at);
    if (space == std::string_view::npos || space == at) return std::nullopt;
    f.iface = std::string(text.substr(at, space - at));
    // identifier, three hex digits or eight for a 29-bit one
    const std::string_view frame = text.substr(space + 1);
    const size_t hash = frame.find('#');
    if (hash != 3 && hash != 8) return std::nullopt;
    uint32_t id = 0;
    for (size_t k = 0; k < hash; ++k) {
        const int d = hexDigit(frame[k]);
        if (d < 0) return std::nullopt;
        id = id << 4 | static_cast<uint32_t>(d);
    }
    if (hash == 8 ? id > kMaxExtendedId : id > kMaxStandardId) return std::nullopt;  // an error frame, or no identifier
    f.id = id;
    f.extended = hash == 8;
    at = hash + 1;
    if (at < frame.size() && frame[at] == 'R') return std::nullopt;  // a remote frame carries no data
    f.fd = at < frame.size() && frame[at] == '#';
    if (f.fd) {
        if (at + 1 >= frame.size() || hexDigit(frame[at + 1]) < 0) return std::nullopt;
        f.flags = static_cast<uint8_t>(hexDigit(frame[at + 1]));
        at += 2;
    }
    // data
    const std::string_view data = frame.substr(at);
    if (data.size() % 2 != 0 || data.size() > size_t{2} * (f.fd ? kMaxLength : kMaxClassicLength)) return std::nullopt;
    for (size_t k = 0; k < data.size(); k += 2) {
        const int hi = hexDigit(data[k]), lo = hexDigit(data[k + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        f.data[k / 2] = static_cast<uint8_t>(hi << 4 | lo);
    }
    f.len = static_cast<uint8_t>(data.size() / 2);
    return f;
}

}  // namespace zu::wire
