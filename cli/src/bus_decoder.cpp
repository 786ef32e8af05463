// SPDX-License-Identifier: Apache-2.0
// The events of a bus: each frame decoded, requests paired with their replies by device, code and
// the position a reply repeats, and what went wrong between them.
#include "bus_decoder.hpp"

#include "protocol.hpp"

#include <ZuGripperLib.h>

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace zucli {

// Turns frames into events by remembering which requests still wait. feed first moves overdue
// requests from pending_ to lost_, then sorts the frame by identifier and first byte into other,
// request or reply. A reply is looked up in pending_, then among running multi-frame replies in
// answered_, then in lost_. Each step also raises the counters that stats() reports. Frames should
// come in time order, and finish() belongs after the last one and before stats(), as it counts the
// requests still open.
std::string BusDecoder::idText(uint32_t id, bool extended) {
    char b[16];
    std::snprintf(b, sizeof b, extended ? "%08X" : "%03X", static_cast<unsigned>(id));
    return b;
}

// Only counts and describes the loss; moving the request out of pending_ is left to the caller.
// The event bears the time of the request, so it can be earlier than events already given out.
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
    // Requests are queued as they arrive, so the front is the oldest and the loop can stop at the
    // first one still in time. With the default window of 0.1 s, a request 100000 microseconds old
    // still waits and one of 100001 is lost.
    while (!pending_.empty() && now - pending_.front().micros > window) {
        char why[80];
        std::snprintf(why, sizeof why, "NO REPLY within %g ms", options_.replyWindow * 1000);
        out.push_back(lost(pending_.front(), why));
        lost_.push_back(pending_.front());
        pending_.pop_front();
    }
    // Kept for ten windows: long enough to see the retry or the late reply.
    while (!lost_.empty() && now - lost_.front().micros > 10 * window) lost_.pop_front();
    // An entry's time is that of its latest frame, so a long reply stays open while its gaps are
    // within the window.
    for (auto it = answered_.begin(); it != answered_.end();)
        it = now - it->second.micros > window ? answered_.erase(it) : std::next(it);
}

std::vector<Value> BusDecoder::feed(const BusFrame& f) {
    std::vector<Value> out;
    if (first_ < 0) first_ = f.micros;
    last_ = std::max(last_, f.micros);
    ++frames_;
    // The flag keeps a 29-bit identifier apart from an 11-bit one with the same number.
    ++perId_[f.extended ? f.id | zu::wire::kExtendedFlag : f.id];
    busSeconds_ += frameSeconds(f, options_.bitrate, options_.dbitrate);
    // Must come before the frame is matched, so that a reply after the window finds its request in
    // lost_ and counts as late.
    expire(f.micros, out);

    Value v = Value::object();
    v.set("t", relative(f.micros)).set("iface", f.iface).set("id", idText(f.id, f.extended));
    const bool request = !f.extended && f.id < ZU_REPLY_ID_OFFSET;
    const bool reply = !f.extended && f.id >= ZU_REPLY_ID_OFFSET && f.id < 2 * ZU_REPLY_ID_OFFSET;
    // An empty frame has no code byte, so it has to leave before data[0] is read.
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
            // A new request replaces a waiting one with the same device and code even if its bytes
            // differ, but only identical bytes make it a retry.
            if (it->device == device && it->code == code) {
                if (same(*it)) r.retry = it->retry + 1;
                out.push_back(lost(*it, "NO REPLY before the next request"));
                lost_.push_back(*it);
                pending_.erase(it);
                break;
            }
        }
        // Searched from the newest, which has the highest count: after tries numbered 0 and 1 the
        // next gets 2.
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
        // Further frames of the earlier answer must not be counted as belonging to this request.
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
        // The request leaves pending_ with this first frame, so the following ones are recognised
        // by this entry and numbered from 2.
        if (info->multiFrame) answered_[static_cast<uint16_t>(device << 8 | code)] = {f.micros, 1};
        pending_.erase(it);
    } else if (auto more = answered_.find(static_cast<uint16_t>(device << 8 | code)); more != answered_.end()) {
        more->second.micros = f.micros;
        v.set("kind", "reply").set("frame", ++more->second.frames);
    } else if (auto late = std::find_if(lost_.rbegin(), lost_.rend(), matches); late != lost_.rend()) {
        // The request stays in unanswered_ as well, and its time is kept out of roundTrips_, which
        // so holds only replies within the window.
        ++late_;
        const double ms = static_cast<double>(f.micros - late->micros) / 1000.0;
        v.set("kind", "late").set("round_trip_ms", ms);
        // base() of a reverse iterator points one element further on, so next() is needed to erase
        // the match itself.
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
    // Emptied so that a second call does not count the same requests again.
    pending_.clear();
    return out;
}

}  // namespace zucli
