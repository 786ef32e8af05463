// SPDX-License-Identifier: Apache-2.0
// The round trip of one command (the encoder count, 0xAB) through the library and the SocketCAN
// transport the tool uses: prints the median in microseconds over N exchanges.
//
//   zugripper_guest_roundtrip IFACE DEVICE N
#include <zugripper_socketcan.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s IFACE DEVICE N\n", argv[0]);
        return 2;
    }
    const auto device = static_cast<uint8_t>(std::atoi(argv[2]));
    const int count = std::atoi(argv[3]);
    zucan::Port::Options options;
    options.iface = argv[1];
    options.devices = {device};
    std::string error;
    auto port = zucan::Port::open(options, error);
    if (!port) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::vector<double> micros;
    for (int k = 0; k < count; ++k) {
        uint16_t value = 0;
        const auto start = std::chrono::steady_clock::now();
        const uint8_t result = ZuGripper_GetEncoderNow(port->bus(), device, &value, 1000);
        const auto took = std::chrono::steady_clock::now() - start;
        if (result != ZU_RESULT_OK) {
            std::fprintf(stderr, "exchange %d: %s\n", k, ZuResultName(result));
            return 1;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(took).count());
    }
    port->close();
    std::sort(micros.begin(), micros.end());
    std::printf("%.0f\n", micros[micros.size() / 2]);
    return 0;
}
