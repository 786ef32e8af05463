// SPDX-License-Identifier: Apache-2.0
#include "dashboard/gate.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <random>

namespace zucli::dash {

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 127 can be.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// An IPv6 address counts only in brackets: [::1] is tested as ::1, while a bare ::1 is tried as
// IPv4 and fails.
bool ipLiteral(const std::string& host) {
    unsigned char buf[16];
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        return inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), buf) == 1;
    return inet_pton(AF_INET, host.c_str(), buf) == 1;
}

// Equal texts in a time that does not depend on where they first differ.
bool sameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Splits the header at semicolons and drops leading spaces, so "a=1; zugripper-8080=xyz" gives xyz
// for zugripper-8080. The first match wins, and an absent cookie gives the same empty text as an
// empty one.
std::string cookieValue(const std::string& header, const std::string& name) {
    size_t at = 0;
    while (at < header.size()) {
        size_t end = header.find(';', at);
        if (end == std::string::npos) end = header.size();
        std::string part = header.substr(at, end - at);
        const size_t first = part.find_first_not_of(' ');
        part = first == std::string::npos ? std::string() : part.substr(first);
        // The size test comes first so that part[name.size()] exists; the '=' test keeps
        // zugripper-80 from matching zugripper-8080.
        if (part.size() > name.size() && part.compare(0, name.size(), name) == 0 && part[name.size()] == '=')
            return part.substr(name.size() + 1);
        at = end + 1;
    }
    return {};
}

}  // namespace

std::string cookieName(uint16_t port) { return "zugripper-" + std::to_string(port); }

bool acceptedAuthority(const std::string& authority, const GateConfig& config) {
    const std::string a = lower(authority);
    // host:port, or [v6]:port; without a port only on port 80, which a browser leaves out.
    std::string host = a, port;
    const size_t colon = a.rfind(':');
    // In a bracketed host only a colon right after ']' starts a port: [::1]:8080 splits into [::1]
    // and 8080, while [::1] stays whole with an empty port.
    if (colon != std::string::npos && (a.front() != '[' || (colon > 0 && a[colon - 1] == ']'))) {
        host = a.substr(0, colon);
        port = a.substr(colon + 1);
    }
    if (port.empty() ? config.port != 80 : port != std::to_string(config.port)) return false;
    if (host == "localhost") return true;
    if (!config.listenName.empty() && host == lower(config.listenName)) return true;
    return ipLiteral(host);
}

Verdict admit(const RequestView& request, const GateConfig& config) {
    if (!acceptedAuthority(request.host, config))
        return {403, "the Host of this request (" + request.host + ") is not the dashboard's address"};
    if (request.origin) {
        const std::string& o = *request.origin;
        const std::string scheme = "http://";
        if (o.compare(0, scheme.size(), scheme) != 0 || !acceptedAuthority(o.substr(scheme.size()), config))
            return {403, "requests from another page (Origin " + o + ") are refused"};
    }
    // The first token that is not empty decides: a wrong header token is refused even when the
    // cookie holds the right one.
    const std::string& given = !request.headerToken.empty()  ? request.headerToken
                               : !request.queryToken.empty() ? request.queryToken
                                                             : cookieValue(request.cookieHeader, cookieName(config.port));
    // Testing for empty before comparing means that an empty token could not match an empty
    // config.token.
    if (given.empty()) return {401, "the token of the dashboard's URL is missing"};
    if (!sameText(given, config.token)) return {401, "the token does not match the dashboard's URL"};
    return {};
}

std::string newToken() {
    std::random_device random;
    static const char* digits = "0123456789abcdef";
    std::string token;
    for (int i = 0; i < 4; ++i) {
        const uint32_t word = random();
        // Takes the lowest four bits first, so the word 0x1234abcd adds "dcba4321"; four words
        // make the 32 digits.
        for (int k = 0; k < 8; ++k) token += digits[(word >> (4 * k)) & 0xF];
    }
    return token;
}

}  // namespace zucli::dash
