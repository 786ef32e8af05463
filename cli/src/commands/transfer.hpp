// SPDX-License-Identifier: Apache-2.0
// The long transfers as other commands (the demo, the dashboard) run them.
#pragma once

#include "context.hpp"
#include "value.hpp"

#include <ZuGripperLib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zucli {

// How often a piece (a chunk, a piece of the log) whose reply did not come is sent again, unless
// the command line says otherwise.
inline constexpr unsigned kTransferRetries = 3;

struct UpgradeOptions {
    unsigned retries = kTransferRetries;
    uint8_t chunk = ZU_UPGRADE_MAX_CHUNK;
    uint16_t startTimeout = 2000;
};
// Writes image (named name in messages) to the device: start, chunks, finish; the record upgrade prints.
Value upgradeImage(Context& ctx, const std::vector<uint8_t>& image, const std::string& name, const UpgradeOptions& options);
// Uploads the device log into path ("-": standard output), checked against the device's CRC-32
// when verify; the record log dump prints.
Value dumpLog(Context& ctx, const std::string& path, unsigned retries, bool verify);

}  // namespace zucli
