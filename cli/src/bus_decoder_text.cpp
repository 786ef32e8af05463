// SPDX-License-Identifier: Apache-2.0
// Events and figures of the bus decoder as lines for people.
#include "bus_decoder.hpp"

#include <cstdio>

namespace zucli {

namespace {
std::string codeText(uint8_t code) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%02X", code);
    return b;
}
}  // namespace

std::string BusDecoder::statsText(const Value& st) {
    auto n = [&](const char* key) { return st.find(key) ? st.find(key)->asReal() : 0.0; };
    char b[200];
    std::snprintf(b, sizeof b, "%.0f frames in %.3f s\n", n("frames"), n("seconds"));
    std::string out = b;
    out += "frames per identifier:\n";
    for (const Value& one : st.find("identifiers")->elements()) {
        std::snprintf(b, sizeof b, "  %-8s %8lld", one.find("id")->asString().c_str(), static_cast<long long>(one.find("frames")->asInt()));
        out += b;
        if (const Value* ps = one.find("per_second")) {
            std::snprintf(b, sizeof b, "  %10.1f /s", ps->asReal());
            out += b;
        }
        out += "\n";
    }
    if (st.find("bus_load_percent")) {
        std::snprintf(b, sizeof b, "bus load: %.2f %% (estimated from frame lengths at %.0f and %.0f bit/s)\n", n("bus_load_percent"),
                      n("bitrate"), n("dbitrate"));
        out += b;
    }
    const Value& rt = *st.find("round_trip");
    if (rt.find("count")->asInt() > 0) {
        std::snprintf(b, sizeof b, "round trip: %lld replies, min %.3f ms, median %.3f ms, max %.3f ms\n",
                      static_cast<long long>(rt.find("count")->asInt()), rt.find("min_ms")->asReal(), rt.find("median_ms")->asReal(),
                      rt.find("max_ms")->asReal());
        out += b;
        const double total = static_cast<double>(rt.find("count")->asInt());
        double bound = 0;  // of the bin before: the last bin holds what no bound caught
        for (const Value& bin : rt.find("histogram")->elements()) {
            const Value& below = *bin.find("below_ms");
            const long long count = bin.find("count")->asInt();
            char label[24];
            if (below.kind() == Value::Kind::Null) std::snprintf(label, sizeof label, ">= %g ms", bound);
            else std::snprintf(label, sizeof label, "< %g ms", bound = below.asReal());
            std::snprintf(b, sizeof b, "  %-10s %7lld  %s\n", label, count,
                          std::string(static_cast<size_t>(40.0 * static_cast<double>(count) / total + 0.5), '#').c_str());
            out += b;
        }
    } else {
        out += "round trip: no request answered\n";
    }
    std::snprintf(b, sizeof b,
                  "requests %.0f, replies %.0f, unanswered %.0f, late replies %.0f, unasked replies %.0f, periodic %.0f, "
                  "refusals %.0f, retries %.0f, unknown codes %.0f, other nodes %.0f\n",
                  n("requests"), n("replies"), n("unanswered"), n("late_replies"), n("unasked_replies"), n("periodic"), n("refusals"),
                  n("retries"), n("unknown_codes"), n("other_nodes"));
    return out + b;
}

std::string BusDecoder::line(const Value& e) {
    auto str = [&](const char* key) {
        const Value* v = e.find(key);
        return v ? v->asString() : std::string();
    };
    auto num = [&](const char* key) -> const Value* { return e.find(key); };
    char head[64];
    std::snprintf(head, sizeof head, "%11.6f  ", num("t") ? num("t")->asReal() : 0.0);
    std::string out = head;
    const std::string kind = str("kind");
    if (kind == "other") return out + str("id") + "  other node  " + str("data");
    const unsigned device = num("device") ? static_cast<unsigned>(num("device")->asInt()) : 0;
    const unsigned code = num("code") ? static_cast<unsigned>(num("code")->asInt()) : 0;
    char who[64];
    const char* arrow = kind == "request" ? "->" : kind == "lost" ? "!!" : "<-";
    std::snprintf(who, sizeof who, "%-3s %s %-3u %s %-26s", e.find("id") ? str("id").c_str() : "   ", arrow, device,
                  codeText(static_cast<uint8_t>(code)).c_str(), str("name").c_str());
    out += who;
    if (kind == "lost") return out + " " + str("verdict");
    std::string fields = str("fields");
    if (kind == "unknown") fields = "data=" + str("data");
    out += " " + fields;
    if (const Value* r = num("retry")) out += "  RETRY " + std::to_string(r->asInt());
    if (!str("verdict").empty()) out += "  " + str("verdict");
    char rt[48] = "";
    if (const Value* ms = num("round_trip_ms")) std::snprintf(rt, sizeof rt, "  (%.3f ms)", ms->asReal());
    if (kind == "reply") out += rt;
    else if (kind == "late") out += std::string("  LATE reply to a request counted as lost") + rt;
    else if (kind == "periodic") out += "  (sent unasked)";
    else if (kind == "unasked") out += "  UNASKED: no request waits for it";
    if (const Value* n = num("frame")) out += "  (reply frame " + std::to_string(n->asInt()) + ")";
    return out;
}

}  // namespace zucli
