// SPDX-License-Identifier: Apache-2.0
// Storing the device's live settings, as save and config restore --save do it.
#pragma once

#include "context.hpp"

namespace zucli {

// Persist and apply: the device stores its live settings; the device's own word of the reply.
// Fails when the reply's flag says they were not stored.
unsigned saveSettings(Context& ctx);

}  // namespace zucli
