// SPDX-License-Identifier: Apache-2.0
#include "bus_decoder.hpp"

#include "protocol.hpp"

#include <ZuGripperLib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zucli {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string hexId(uint32_t id, bool extended) {
    char b[16];
    std::snprintf(b, sizeof b, extended ? "%08X" : "%03X", id);
    return b;
}

std::string codeText(uint8_t code) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%02X", code);
    return b;
}

constexpr double kHistogramMs[] = {0.5, 1, 2, 5, 10, 20, 50, 100};

}  // namespace

std::optional<BusFrame> parseCandumpLine(const std::string& text) {
    // (seconds.micros) iface id#data | id##Fdata
    const size_t open = text.find('('), close = text.find(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    const std::string stamp = text.substr(open + 1, close - open - 1);
    const size_t dot = stamp.find('.');
    if (dot == std::string::npos) return std::nullopt;
    char* end = nullptr;
    const long long seconds = std::strtoll(stamp.c_str(), &end, 10);
    if (end != stamp.c_str() + dot) return std::nullopt;
    std::string fraction = stamp.substr(dot + 1);
    if (fraction.empty() || fraction.size() > 9) return std::nullopt;
    for (char c : fraction)
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    fraction.resize(6, '0');
    BusFrame f;
    f.micros = seconds * 1000000 + std::atoll(fraction.substr(0, 6).c_str());
    size_t i = close + 1;
    while (i < text.size() && text[i] == ' ') ++i;
    const size_t space = text.find(' ', i);
    if (space == std::string::npos) return std::nullopt;
    f.iface = text.substr(i, space - i);
    std::string frame = text.substr(space + 1);
    while (!frame.empty() && (frame.back() == '\r' || frame.back() == ' ' || frame.back() == '\n')) frame.pop_back();
    const size_t hash = frame.find('#');
    if (hash == std::string::npos || hash == 0 || (hash != 3 && hash != 8)) return std::nullopt;
    uint32_t id = 0;
    for (size_t k = 0; k < hash; ++k) {
        const int d = hexDigit(frame[k]);
        if (d < 0) return std::nullopt;
        id = id << 4 | static_cast<uint32_t>(d);
    }
    f.extended = hash == 8;
    if (id & 0x20000000) return std::nullopt;  // an error frame
    f.id = id;
    size_t at = hash + 1;
    if (at < frame.size() && frame[at] == 'R') return std::nullopt;  // a remote frame carries no command
    if (at < frame.size() && frame[at] == '#') {
        f.fd = true;
        if (at + 1 >= frame.size() || hexDigit(frame[at + 1]) < 0) return std::nullopt;
        f.flags = static_cast<uint8_t>(hexDigit(frame[at + 1]));
        at += 2;
    } else {
        f.fd = false;
    }
    const std::string data = frame.substr(at);
    if (data.size() % 2 != 0 || data.size() > 128 || (!f.fd && data.size() > 16)) return std::nullopt;
    for (size_t k = 0; k < data.size(); k += 2) {
        const int hi = hexDigit(data[k]), lo = hexDigit(data[k + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        f.data[k / 2] = static_cast<uint8_t>(hi << 4 | lo);
    }
    f.len = static_cast<uint8_t>(data.size() / 2);
    return f;
}

double BusDecoder::frameSeconds(const BusFrame& f, uint32_t bitrate, uint32_t dbitrate) {
    const double nominal = bitrate ? 1.0 / bitrate : 0, fast = dbitrate ? 1.0 / dbitrate : nominal;
    if (!f.fd) {
        // SOF, identifier, RTR, IDE, r0, DLC, data, CRC, delimiters, ACK, EOF, intermission.
        const double head = (f.extended ? 39 : 19) + 8.0 * f.len;
        return (head * 1.1 + 16 + 2 + 10) * nominal;
    }
    // Arbitration at the nominal rate: SOF, identifier, RRS, IDE, FDF, res, BRS.
    const double arbitration = f.extended ? 36 : 17;
    // Data phase: ESI, DLC, data, stuff count, CRC with its fixed stuff bits, CRC delimiter.
    const double crc = f.len <= 16 ? 17 + 5 : 21 + 6;
    const double data = 1 + 4 + 8.0 * f.len;
    const double dataRate = (f.flags & 0x01) ? fast : nominal;
    // ACK slot and delimiter, EOF and intermission at the nominal rate.
    return (arbitration * 1.1 + 12) * nominal + (data * 1.1 + 4 + crc + 1) * dataRate;
}

Value BusDecoder::lost(const Request& r, const char* why) {
    ++unanswered_;
    Value v = Value::object();
    v.set("t", relative(r.micros))
        .set("kind", "lost")
        .set("device", static_cast<unsigned>(r.device))
        .set("code", static_cast<unsigned>(r.code));
    const CodeInfo* info = findCode(r.code);
    v.set("name", info ? info->name : "?").set("verdict", why);
    return v;
}

void BusDecoder::expire(int64_t now, std::vector<Value>& out) {
    const auto window = static_cast<int64_t>(options_.replyWindow * 1e6);
    while (!pending_.empty() && now - pending_.front().micros > window) {
        char why[80];
        std::snprintf(why, sizeof why, "NO REPLY within %g ms", options_.replyWindow * 1000);
        out.push_back(lost(pending_.front(), why));
        lost_.push_back(pending_.front());
        pending_.pop_front();
    }
    // Kept for ten windows: long enough to see the retry or the late reply.
    while (!lost_.empty() && now - lost_.front().micros > 10 * window) lost_.pop_front();
    for (auto it = answered_.begin(); it != answered_.end();)
        it = now - it->second.micros > window ? answered_.erase(it) : std::next(it);
}

std::vector<Value> BusDecoder::feed(const BusFrame& f) {
    std::vector<Value> out;
    if (first_ < 0) first_ = f.micros;
    last_ = std::max(last_, f.micros);
    ++frames_;
    ++perId_[f.id];
    busSeconds_ += frameSeconds(f, options_.bitrate, options_.dbitrate);
    expire(f.micros, out);

    Value v = Value::object();
    v.set("t", relative(f.micros)).set("iface", f.iface).set("id", hexId(f.id, f.extended));
    const bool request = !f.extended && f.id < ZU_REPLY_ID_OFFSET;
    const bool reply = !f.extended && f.id >= ZU_REPLY_ID_OFFSET && f.id < 2 * ZU_REPLY_ID_OFFSET;
    if ((!request && !reply) || f.len == 0) {
        ++foreign_;
        v.set("kind", "other").set("data", hexBytes(f.data, f.len));
        out.push_back(v);
        return out;
    }
    const auto device = static_cast<uint8_t>(f.id & 0xFF);
    const uint8_t code = f.data[0];
    const CodeInfo* info = findCode(code);
    v.set("device", static_cast<unsigned>(device)).set("code", static_cast<unsigned>(code)).set("name", info ? info->name : "?");
    if (!info) {
        // No command has this code: from a device, most often a reply damaged on the way.
        ++unknown_;
        v.set("kind", request ? "request" : "unknown")
            .set("verdict", request ? "unknown code" : "UNKNOWN CODE (a damaged reply?)")
            .set("data", hexBytes(f.data, f.len));
        out.push_back(v);
        return out;
    }

    if (request) {
        ++requests_;
        Request r{f.micros, device, code, std::vector<uint8_t>(f.data, f.data + f.len), 0};
        // The same request again while the first waits, or after it went unanswered: a retry.
        auto same = [&](const Request& o) { return o.device == device && o.code == code && o.bytes == r.bytes; };
        for (auto it = pending_.begin(); it != pending_.end(); ++it) {
            if (it->device == device && it->code == code) {
                if (same(*it)) r.retry = it->retry + 1;
                out.push_back(lost(*it, "NO REPLY before the next request"));
                lost_.push_back(*it);
                pending_.erase(it);
                break;
            }
        }
        if (r.retry == 0)
            for (auto it = lost_.rbegin(); it != lost_.rend(); ++it)
                if (same(*it)) {
                    r.retry = it->retry + 1;
                    break;
                }
        if (r.retry) ++retries_;
        v.set("kind", "request").set("fields", decodeRequest(*info, f.data, f.len));
        if (r.retry) v.set("retry", r.retry);
        pending_.push_back(std::move(r));
        answered_.erase(static_cast<uint16_t>(device << 8 | code));
        out.push_back(v);
        return out;
    }

    ++replies_;
    v.set("fields", decodeFields(info->reply, f.data, f.len));
    const std::string verdict = replyVerdict(*info, f.data, f.len);
    // The reply of an identifier change comes from the new identifier; one to identifier 0 from any.
    auto matches = [&](const Request& r) {
        if (r.code != code || !(r.device == device || r.device == 0 || code == ZU_CODE_SET_ID)) return false;
        // A reply that repeats its request's position answers that request, not a later one.
        for (size_t k = 1; k <= info->echoLength; ++k)
            if (k < r.bytes.size() && k < f.len && r.bytes[k] != f.data[k]) return false;
        return true;
    };
    auto it = std::find_if(pending_.begin(), pending_.end(), matches);
    if (it != pending_.end()) {
        const double ms = static_cast<double>(f.micros - it->micros) / 1000.0;
        roundTrips_.push_back(ms);
        v.set("kind", "reply").set("round_trip_ms", ms);
        if (info->multiFrame) answered_[static_cast<uint16_t>(device << 8 | code)] = {f.micros, 1};
        pending_.erase(it);
    } else if (auto more = answered_.find(static_cast<uint16_t>(device << 8 | code)); more != answered_.end()) {
        more->second.micros = f.micros;
        v.set("kind", "reply").set("frame", ++more->second.frames);
    } else if (auto late = std::find_if(lost_.rbegin(), lost_.rend(), matches); late != lost_.rend()) {
        ++late_;
        const double ms = static_cast<double>(f.micros - late->micros) / 1000.0;
        v.set("kind", "late").set("round_trip_ms", ms);
        lost_.erase(std::next(late).base());
    } else if (info->unsolicited) {
        ++periodic_;
        v.set("kind", "periodic");
    } else {
        ++unasked_;
        v.set("kind", "unasked");
    }
    if (!verdict.empty()) {
        ++refused_;
        v.set("verdict", verdict);
    }
    out.push_back(v);
    return out;
}

std::vector<Value> BusDecoder::finish() {
    std::vector<Value> out;
    for (const Request& r : pending_) out.push_back(lost(r, "NO REPLY before the end"));
    pending_.clear();
    return out;
}

Value BusDecoder::stats() const {
    const double seconds = first_ < 0 ? 0 : static_cast<double>(last_ - first_) / 1e6;
    Value v = Value::object();
    v.set("frames", static_cast<unsigned long long>(frames_)).set("seconds", seconds);
    Value ids = Value::array();
    for (const auto& [id, n] : perId_) {
        Value one = Value::object();
        one.set("id", hexId(id, id > 0x7FF)).set("frames", static_cast<unsigned long long>(n));
        if (seconds > 0) one.set("per_second", static_cast<double>(n) / seconds);
        ids.push(one);
    }
    v.set("identifiers", ids);
    if (seconds > 0) v.set("bus_load_percent", busSeconds_ / seconds * 100.0);
    v.set("bitrate", static_cast<unsigned long long>(options_.bitrate)).set("dbitrate", static_cast<unsigned long long>(options_.dbitrate));
    Value rt = Value::object();
    std::vector<double> sorted = roundTrips_;
    std::sort(sorted.begin(), sorted.end());
    rt.set("count", static_cast<unsigned long long>(sorted.size()));
    if (!sorted.empty()) {
        rt.set("min_ms", sorted.front()).set("median_ms", sorted[sorted.size() / 2]).set("max_ms", sorted.back());
        Value histogram = Value::array();
        size_t k = 0;
        for (double bound : kHistogramMs) {
            size_t n = 0;
            while (k < sorted.size() && sorted[k] < bound) ++k, ++n;
            Value bin = Value::object();
            bin.set("below_ms", bound).set("count", static_cast<unsigned long long>(n));
            histogram.push(bin);
        }
        Value rest = Value::object();
        rest.set("below_ms", Value()).set("count", static_cast<unsigned long long>(sorted.size() - k));
        histogram.push(rest);
        rt.set("histogram", histogram);
    }
    v.set("round_trip", rt)
        .set("requests", static_cast<unsigned long long>(requests_))
        .set("replies", static_cast<unsigned long long>(replies_))
        .set("unanswered", static_cast<unsigned long long>(unanswered_))
        .set("late_replies", static_cast<unsigned long long>(late_))
        .set("unasked_replies", static_cast<unsigned long long>(unasked_))
        .set("periodic", static_cast<unsigned long long>(periodic_))
        .set("refusals", static_cast<unsigned long long>(refused_))
        .set("retries", static_cast<unsigned long long>(retries_))
        .set("unknown_codes", static_cast<unsigned long long>(unknown_))
        .set("other_nodes", static_cast<unsigned long long>(foreign_));
    return v;
}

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
        for (const Value& bin : rt.find("histogram")->elements()) {
            const Value& below = *bin.find("below_ms");
            const long long count = bin.find("count")->asInt();
            char label[24];
            if (below.kind() == Value::Kind::Null) std::snprintf(label, sizeof label, ">= 100 ms");
            else std::snprintf(label, sizeof label, "< %g ms", below.asReal());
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
