// SPDX-License-Identifier: Apache-2.0
// DecodeMotionStatus: the one decoder of the status layout shared by motion replies (0xCF), motor
// information (0xA0) and periodic status frames.
#include "bus/command.hpp"

namespace zu {

ResultCode DecodeMotionStatus(const ServoFrame& f, MotionStatus* status) {
    if (status == nullptr) return Ok;
    if (f.len < 2) return Malformed;
    MotionStatus s{};
    s.code = f.data[0];
    // The nibbles cross over: the high nibble of data[1] lands in the lower bit-field.
    s.statusHigh = static_cast<uint16_t>(f.data[1] >> 4) & 0x0Fu;
    s.statusLow = f.data[1] & 0x0Fu;
    // Each threshold on its own: a len between two of them fills what lies below it.
    if (f.len >= 4) s.value1 = static_cast<int16_t>(le16(f, 2));
    if (f.len >= 6) s.value2 = static_cast<int16_t>(le16(f, 4));
    if (f.len >= 8) s.value3 = static_cast<int16_t>(le16(f, 6));
    if (f.len >= 24) std::memcpy(s.extra, &f.data[8], sizeof s.extra);
    *status = s;
    return Ok;
}

}  // namespace zu
