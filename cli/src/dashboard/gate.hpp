// SPDX-License-Identifier: Apache-2.0
// Who may talk to the dashboard: the checks every request passes before any handler sees it.
//
// The page drives a machine that people stand next to, so a request must carry the random token
// of the URL the tool printed (header, query or the page's cookie), name the dashboard's own
// address as its Host (a name another site points at 127.0.0.1, the DNS-rebinding trick, does not
// pass) and, when a browser says where it comes from (Origin), come from the dashboard's own page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zucli::dash {

struct GateConfig {
    std::string token;
    uint16_t port = 0;
    // The host of --listen when it is a name (not an IP literal): accepted as a Host too.
    std::string listenName;
};

struct RequestView {
    std::string host;                  // the Host header ("" when absent)
    std::optional<std::string> origin; // the Origin header, when the client sent one
    std::string headerToken;           // X-Zu-Token
    std::string queryToken;            // ?token=
    std::string cookieHeader;          // Cookie
};

struct Verdict {
    int status = 200;     // 200 passes; 400, 401 or 403 refuses
    std::string reason;   // why, for the answer
};

// The name of the cookie that carries the token for the dashboard on port: one per port, so that
// two dashboards on one machine do not overwrite each other's.
std::string cookieName(uint16_t port);

// Whether host (a Host header or the authority of an Origin) names this dashboard: localhost, an
// IP literal or the --listen name, each with the dashboard's port.
bool acceptedAuthority(const std::string& authority, const GateConfig& config);

Verdict admit(const RequestView& request, const GateConfig& config);

// A fresh token: 128 random bits as 32 hex digits.
std::string newToken();

}  // namespace zucli::dash
