// SPDX-License-Identifier: Apache-2.0
// Arbitrary text given to the candump line reader, as `zugripper decode` reads a log of unknown
// origin. The text lives in a heap block of exactly its own size, so a read past it is caught.
// A line it takes holds a frame a bus can carry, and the line written for that frame reads back
// as the same frame; so does the ServoFrame the library would get from it.
#include <wire.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool same(const zu::wire::LoggedFrame& a, const zu::wire::LoggedFrame& b) {
    return a.micros == b.micros && a.iface == b.iface && a.id == b.id && a.extended == b.extended && a.fd == b.fd &&
           a.flags == b.flags && a.len == b.len && std::memcmp(a.data, b.data, a.len) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::unique_ptr<char[]> text(new char[size ? size : 1]);
    std::memcpy(text.get(), data, size);
    const auto frame = zu::wire::parseCandumpLine(std::string_view(text.get(), size));
    if (!frame) return 0;
    check(frame->len <= (frame->fd ? zu::wire::kMaxLength : zu::wire::kMaxClassicLength));
    check(frame->id <= (frame->extended ? zu::wire::kMaxExtendedId : zu::wire::kMaxStandardId));
    check(frame->flags <= 0x0F && (frame->fd || frame->flags == 0));
    check(frame->micros >= 0);
    for (uint8_t i = frame->len; i < zu::wire::kMaxLength; ++i) check(frame->data[i] == 0);

    const auto again = zu::wire::parseCandumpLine(zu::wire::candumpLine(frame->micros, frame->iface, *frame));
    check(again && same(*frame, *again));

    ServoFrame servo{};
    if (zu::wire::fromWire(*frame, servo)) {
        check(zu::wire::isCanFdLength(servo.len) || (!frame->fd && servo.len <= zu::wire::kMaxClassicLength));
        check(((servo.id & zu::wire::kExtendedFlag) != 0) == frame->extended);
        zu::wire::WireFrame out;
        check(zu::wire::toWire(servo, out));
        check(out.id == frame->id && out.extended == (frame->extended || frame->id > zu::wire::kMaxStandardId));
        check(std::memcmp(out.data, frame->data, frame->len) == 0);
    }
    return 0;
}
