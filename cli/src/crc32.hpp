// SPDX-License-Identifier: Apache-2.0
// CRC-32 of a firmware image as the device checks it: the reflected polynomial 0xEDB88320,
// initial value and final XOR 0xFFFFFFFF (the CRC of "123456789" is 0xCBF43926).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zucli {

inline uint32_t crc32(const uint8_t* data, size_t size, uint32_t crc = 0) {
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

}  // namespace zucli
