// SPDX-License-Identifier: Apache-2.0
// The device's identity as other commands (config, the demo) read it.
#pragma once

#include "context.hpp"
#include "value.hpp"

namespace zucli {

// Library version, firmware version, serial-number code and motor information, as info prints them.
Value readInfo(Context& ctx);

}  // namespace zucli
