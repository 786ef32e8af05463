// SPDX-License-Identifier: Apache-2.0
// What every command export and parser is built from. A family file includes this header and the
// public one, nothing else of the library.
//
//   Request      the request frame: device id, code, little-endian fields, zeros past len, and
//                the identifier the reply must come from.
//   Reply        how a reply that has arrived is judged: strict, flag only, length only, untested,
//                no flag (code and length), zero is success; replyOf<code>() is the protocol
//                table's kind and length for a code, parseOf<code>() its parser's.
//   Decoders     what is written from an accepted frame, and which output pointers are required;
//                one decoder serves a synchronous export and its parser twin alike.
//   command()    null tests, Transact, the reply kind, the decoder: one synchronous export.
//   parse()      the standard parser steps of each kind.
//   Exchange     request and reply storage for the multi-frame commands (Transact, and a Stream
//                with AwaitReply for replies of several frames).
#pragma once

#include <ZuGripperLib.h>
#include "wire/wire.hpp"
#include <protocol_table.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>

#if defined(_WIN32)
#  define ZU_EXPORT extern "C" __declspec(dllexport)
#else
#  define ZU_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace zu {

constexpr ResultCode Ok = ZU_RESULT_OK;
constexpr ResultCode Timeout = ZU_RESULT_TIMEOUT;
constexpr ResultCode Refused = ZU_RESULT_REFUSED;
constexpr ResultCode NullArgument = ZU_RESULT_NULL_ARGUMENT;
constexpr ResultCode Malformed = ZU_RESULT_MALFORMED;
constexpr ResultCode SendFailed = ZU_RESULT_SEND_FAILED;
constexpr ResultCode Busy = ZU_RESULT_BUSY;

// ---- Little-endian fields of a frame (the wire module's, shared with everything on the bus) ----

using wire::le16;
using wire::le24;
using wire::le32;

// ---- Request ----------------------------------------------------------------------------------

class Request {
public:
    // A request to deviceId; its reply comes from 0x100 + deviceId, kept to 16 bits.
    Request(uint16_t deviceId, uint8_t code) : replyId_(static_cast<uint16_t>(deviceId + ZU_REPLY_ID_OFFSET)) {
        frame_.id = deviceId;
        frame_.len = 1;
        frame_.data[0] = code;
    }

    Request& u8(uint8_t v) { return put(v); }
    Request& u16(uint16_t v) { return put(static_cast<uint8_t>(v)).put(static_cast<uint8_t>(v >> 8)); }
    Request& u24(uint32_t v) { return u16(static_cast<uint16_t>(v)).put(static_cast<uint8_t>(v >> 16)); }
    Request& u32(uint32_t v) { return u16(static_cast<uint16_t>(v)).u16(static_cast<uint16_t>(v >> 16)); }
    Request& f32(float v) {  // the IEEE 754 bit pattern, untouched
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        return u32(bits);
    }
    Request& bytes(const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) put(p[i]);
        return *this;
    }
    // The device answers from an identifier this call cannot know (it takes a new one).
    Request& replyFromAnyId() {
        replyId_ = ZU_ANY_ID;
        return *this;
    }
    // Sets data[index] of a request already built (the serial-number pieces reuse one request).
    void set(size_t index, uint8_t v) { frame_.data[index] = v; }

    const ServoFrame& frame() const { return frame_; }
    uint8_t code() const { return frame_.data[0]; }
    uint32_t replyId() const { return replyId_; }

private:
    Request& put(uint8_t v) {
        if (frame_.len < ZU_FRAME_DATA_SIZE) frame_.data[frame_.len++] = v;
        return *this;
    }

    ServoFrame frame_{};
    uint32_t replyId_;
};

// ---- Transaction (transact.cpp) ---------------------------------------------------------------

// A hook slot armed for a wait, as its owner knows it.
struct Ticket {
    uint16_t index = 0;
    uint32_t generation = 0;
    uint32_t taken = 0;   // frames copied out of the slot so far
    bool stream = false;  // keeps taking frames until released
};

// One hook slot armed for the whole of a reply of several frames: the receive path keeps every
// matching frame that arrives, back to back or not, until AwaitReply takes it. Freed when the
// stream is closed or destroyed.
class Stream {
public:
    Stream() = default;
    ~Stream() { close(); }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    bool isOpen() const { return bus_ != nullptr; }
    void close();

    void open(ServoBus* bus, const Ticket& ticket) {
        bus_ = bus;
        ticket_ = ticket;
    }
    ServoBus* bus() const { return bus_; }
    Ticket& ticket() { return ticket_; }

private:
    ServoBus* bus_ = nullptr;
    Ticket ticket_;
};

// Sends request; with a non-zero timeout first arms a hook on reply (which must hold the expected
// id and code) and waits until the reply has landed (0), the timeout passed (250), the hook aged out
// or was deleted (251), or the send was refused (254). 255 when no slot is free. Timeout 0: send
// only. 252 for a handle that has no send function or table (emptied or never set up). With a
// stream, a call that returns 0 leaves the slot armed in it for AwaitReply.
ResultCode Transact(ServoBus* bus, const ServoFrame& request, ServoFrame* reply, uint16_t timeout,
                    Stream* stream = nullptr);

// Waits for the next frame of an open stream, without sending: 0, 250 or 251. Each call measures
// its own timeout from its own start; a frame that arrived before it is taken at once.
ResultCode AwaitReply(Stream& stream, ServoFrame* reply, uint16_t timeout);

// Decodes a status frame into status (null: nothing written, 0). 253 when len < 2 (status.cpp).
ResultCode DecodeMotionStatus(const ServoFrame& frame, MotionStatus* status);

// Request and reply storage of one exchange, for the commands that run several.
struct Exchange {
    explicit Exchange(const Request& r) : request(r) {}

    ResultCode transact(ServoBus* bus, uint16_t timeout) {
        expect();
        return Transact(bus, request.frame(), &reply, timeout);
    }
    // The first frame of a reply of several; the slot stays armed for the frames that follow.
    ResultCode transactStream(ServoBus* bus, uint16_t timeout) {
        expect();
        return Transact(bus, request.frame(), &reply, timeout, &stream);
    }
    // The next frame of the reply, without a request.
    ResultCode awaitNext(uint16_t timeout) { return AwaitReply(stream, &reply, timeout); }

    Request request;
    // The waiter copies the reply here; a line of its own keeps the copy to one transfer.
    alignas(64) ServoFrame reply{};
    Stream stream;

private:
    void expect() {
        reply.id = request.replyId();
        reply.data[0] = request.code();
    }
};

// ---- Reply kinds ------------------------------------------------------------------------------

struct Reply {
    using Kind = protocol::ReplyKind;
    Kind kind;
    uint8_t minLen;

    // data[0] is the code, else 253; len >= minLen, else 253; data[1] != 0, else 251.
    static constexpr Reply strict(uint8_t minLen = 2) { return {Kind::Strict, minLen}; }
    // data[1] != 0, else 251; code and len are not looked at.
    static constexpr Reply flagOnly() { return {Kind::FlagOnly, 0}; }
    // len >= minLen, else 253; the flag is not looked at.
    static constexpr Reply lengthOnly(uint8_t minLen) { return {Kind::LengthOnly, minLen}; }
    // Whatever arrived is taken.
    static constexpr Reply untested() { return {Kind::Untested, 0}; }
    // data[0] is the code and len >= minLen (253 each); data[1] carries data, not a flag.
    static constexpr Reply noFlag(uint8_t minLen) { return {Kind::NoFlag, minLen}; }
    // data[1] == 0 is success, anything else 251.
    static constexpr Reply zeroIsSuccess() { return {Kind::ZeroIsSuccess, 0}; }

    ResultCode check(const ServoFrame& r, uint8_t code) const {
        switch (kind) {
        case Kind::Strict:
            if (r.data[0] != code || r.len < minLen) return Malformed;
            return r.data[1] == 0 ? Refused : Ok;
        case Kind::FlagOnly: return r.data[1] == 0 ? Refused : Ok;
        case Kind::LengthOnly: return r.len < minLen ? Malformed : Ok;
        case Kind::NoFlag: return r.data[0] != code || r.len < minLen ? Malformed : Ok;
        case Kind::ZeroIsSuccess: return r.data[1] != 0 ? Refused : Ok;
        case Kind::Untested: break;
        }
        return Ok;
    }
};

// The reply kind and length the protocol table gives code. replyOf<code>() is fixed when compiling
// (a code the table lacks stops the build), so that no export looks the table up at run time.
constexpr Reply replyFor(const protocol::CodeRow& r) { return {r.replyKind, r.checkedLen}; }
template <uint8_t code>
constexpr Reply replyOf() {
    constexpr Reply kind = replyFor(protocol::row(code));
    return kind;
}

// The table's check of code, applied to a reply (by the commands that judge it after writing
// their outputs). A function object, so that a verdict built from it is inlined.
template <uint8_t code>
inline constexpr auto checkReply = [](const ServoFrame& reply) { return replyOf<code>().check(reply, code); };

// ---- Decoders ---------------------------------------------------------------------------------
// A decoder knows which output pointers it needs (present()) and writes them from an accepted
// frame. It may return a ResultCode of its own (for outputs written together with a refusal).

struct NoOutput {
    bool present() const { return true; }
    void operator()(const ServoFrame&) const {}
};

// Writes *out through fn(*out, frame); out is required.
template <class T, class Fn>
struct Into {
    T* out;
    Fn fn;
    bool present() const { return out != nullptr; }
    auto operator()(const ServoFrame& f) const { return fn(*out, f); }
};
template <class T, class Fn>
Into<T, Fn> into(T* out, Fn fn) {
    return {out, fn};
}

// The 16-bit word data[at..at+1].
inline auto word(uint16_t* out, size_t at) {
    return into(out, [at](uint16_t& o, const ServoFrame& f) { o = le16(f, at); });
}
// The byte data[at].
inline auto byteAt(uint8_t* out, size_t at) {
    return into(out, [at](uint8_t& o, const ServoFrame& f) { o = f.data[at]; });
}
// n bytes from data[at].
inline auto bytes(uint8_t* out, size_t at, size_t n) {
    return into(out, [at, n](uint8_t& o, const ServoFrame& f) { std::memcpy(&o, &f.data[at], n); });
}
// A motion status; status may be null (nothing written). 253 when the decoder refuses the frame.
struct StatusInto {
    MotionStatus* status;
    bool present() const { return true; }
    ResultCode operator()(const ServoFrame& f) const { return DecodeMotionStatus(f, status); }
};
inline StatusInto statusInto(MotionStatus* status) { return {status}; }

// An output the caller may leave out: written by fn only when out is given and the reply reaches
// minLen bytes.
template <class T, class Fn>
struct IfGiven {
    T* out;
    uint8_t minLen;
    Fn fn;
    bool present() const { return true; }
    void operator()(const ServoFrame& f) const {
        if (out != nullptr && f.len >= minLen) fn(*out, f);
    }
};
template <class T, class Fn>
IfGiven<T, Fn> ifGiven(T* out, uint8_t minLen, Fn fn) {
    return {out, minLen, fn};
}

// The result of the call, judged from the reply after the outputs before it were written (replies
// that deliver the device's answer together with a refusal).
template <class Fn>
struct Verdict {
    Fn fn;
    bool present() const { return true; }
    ResultCode operator()(const ServoFrame& f) const { return fn(f); }
};
template <class Fn>
Verdict<Fn> verdict(Fn fn) {
    return {fn};
}

// A limit the caller proposes and the device may only lower (upgrade and log chunk limits).
inline uint8_t lowered(uint8_t proposed, uint8_t device) { return device < proposed ? device : proposed; }

// Several decoders at once: all required pointers, written in order.
template <class... D>
struct All {
    std::tuple<D...> parts;
    bool present() const {
        return std::apply([](const auto&... d) { return (d.present() && ...); }, parts);
    }
    ResultCode operator()(const ServoFrame& f) const {
        return std::apply([&f](const auto&... d) {
            ResultCode rc = Ok;
            ((rc = rc == Ok ? run(d, f) : rc), ...);
            return rc;
        }, parts);
    }
    template <class X>
    static ResultCode run(const X& d, const ServoFrame& f) {
        if constexpr (std::is_void_v<decltype(d(f))>) {
            d(f);
            return Ok;
        } else {
            return d(f);
        }
    }
};
template <class... D>
All<D...> all(D... d) {
    return {std::tuple<D...>(d...)};
}

template <class Decode>
ResultCode runDecoder(const Decode& decode, const ServoFrame& f) {
    return All<Decode>::run(decode, f);
}

// ---- One synchronous export -------------------------------------------------------------------

// The whole of a single-exchange command: null tests (bus and the decoder's outputs: 252, nothing
// sent), Transact, and with a reply in hand the reply kind and the decoder. With timeout 0 nothing
// is checked or written.
template <class Decode = NoOutput>
ResultCode command(ServoBus* bus, const Request& request, Reply kind, uint16_t timeout, const Decode& decode = {}) {
    if (bus == nullptr || !decode.present()) return NullArgument;
    Exchange x(request);
    const ResultCode rc = x.transact(bus, timeout);
    if (rc != Ok || timeout == 0) return rc;
    const ResultCode verdict = kind.check(x.reply, request.code());
    if (verdict != Ok) return verdict;
    return runDecoder(decode, x.reply);
}

// ---- Parsers ----------------------------------------------------------------------------------

struct Parse {
    enum class Kind : uint8_t { Ack, Value, NoFlag, Header, ChecksFirst };
    Kind kind;
    uint8_t code;
    uint8_t fullLen;

    // Code, len >= 2, flag.
    static constexpr Parse ack(uint8_t code) { return {Kind::Ack, code, 2}; }
    // Code, len >= 2, flag, then len >= fullLen: the flag before the full length.
    static constexpr Parse value(uint8_t code, uint8_t fullLen) { return {Kind::Value, code, fullLen}; }
    // Code, len >= fullLen; data[1] is not a flag.
    static constexpr Parse noFlag(uint8_t code, uint8_t fullLen) { return {Kind::NoFlag, code, fullLen}; }
    // Code and len >= 2; the decoder does the rest (status frames, version segments).
    static constexpr Parse header(uint8_t code) { return {Kind::Header, code, 2}; }
    // Code and len >= fullLen before idOut is written: on 253 nothing at all is written.
    static constexpr Parse checksFirst(uint8_t code, uint8_t fullLen) { return {Kind::ChecksFirst, code, fullLen}; }
};

// The parser of a reply as the protocol table gives its code: an acknowledgement (flag, code and
// len >= 2), a value (the flag before the full length), a status header or a no-flag reply of its
// full length. The commands with a parser of their own (the force report's checks first) name it.
constexpr Parse parseFor(const protocol::CodeRow& r) {
    if (r.replyKind == protocol::ReplyKind::NoFlag)
        return r.checkedLen <= 2 ? Parse::header(r.code) : Parse::noFlag(r.code, r.checkedLen);
    return r.checkedLen <= 2 ? Parse::ack(r.code) : Parse::value(r.code, r.checkedLen);
}
// Fixed when compiling, like replyOf.
template <uint8_t code>
constexpr Parse parseOf() {
    constexpr Parse parser = parseFor(protocol::row(code));
    return parser;
}

// The standard parser steps: null tests (252, nothing written), idOut, the kind's checks, the
// decoder. idOut is the low 16 bits of the frame's id.
template <class Decode = NoOutput>
ResultCode parse(const ServoFrame* frame, uint16_t* idOut, Parse p, const Decode& decode = {}) {
    if (frame == nullptr || idOut == nullptr || !decode.present()) return NullArgument;
    const ServoFrame& f = *frame;
    if (p.kind == Parse::Kind::ChecksFirst) {
        if (f.data[0] != p.code || f.len < p.fullLen) return Malformed;
        *idOut = static_cast<uint16_t>(f.id);
        return runDecoder(decode, f);
    }
    *idOut = static_cast<uint16_t>(f.id);
    if (f.data[0] != p.code) return Malformed;
    if (p.kind == Parse::Kind::NoFlag) {
        if (f.len < p.fullLen) return Malformed;
        return runDecoder(decode, f);
    }
    if (f.len < 2) return Malformed;
    if (p.kind != Parse::Kind::Header) {
        if (f.data[1] == 0) return Refused;
        if (f.len < p.fullLen) return Malformed;
    }
    return runDecoder(decode, f);
}

}  // namespace zu
