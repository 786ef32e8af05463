// SPDX-License-Identifier: Apache-2.0
// How long a frame occupies the bus, from its format: an estimate of the bus load, since the
// stuff bits depend on the bits themselves.
#include "bus_decoder.hpp"

namespace zucli {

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
    const double dataRate = (f.flags & zu::wire::kFlagBitRateSwitch) ? fast : nominal;
    // ACK slot and delimiter, EOF and intermission at the nominal rate.
    return (arbitration * 1.1 + 12) * nominal + (data * 1.1 + 4 + crc + 1) * dataRate;
}

}  // namespace zucli
