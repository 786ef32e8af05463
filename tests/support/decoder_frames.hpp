// SPDX-License-Identifier: Apache-2.0
// A library frame as the tool's bus decoder is fed it: a frame seen on vcan0 at micros, for the
// tests that hand the decoder a request and its answer.
#pragma once

#include <bus_decoder.hpp>

#include <algorithm>
#include <cstdint>

namespace zutest {

inline zucli::BusFrame busFrame(const ServoFrame& f, int64_t micros) {
    zucli::BusFrame b;
    b.micros = micros;
    b.iface = "vcan0";
    b.id = f.id;
    b.len = f.len;
    std::copy(f.data, f.data + f.len, b.data);
    return b;
}

}  // namespace zutest
