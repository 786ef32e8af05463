// SPDX-License-Identifier: Apache-2.0
// A ServoFrame as it travels on a CAN FD bus: the tool's names for the wire module (wire.hpp),
// which the transport, the virtual gripper and the decoder share.
#pragma once

#include <wire.hpp>

namespace zucli {

using zu::wire::WireFrame;
using zu::wire::canFdLength;
using zu::wire::isCanFdLength;
using zu::wire::toWire;
using zu::wire::fromWire;
using zu::wire::candumpLine;
using zu::wire::kFlagBitRateSwitch;
using zu::wire::kFlagErrorState;
using zu::wire::kFlagFdFrame;
using zu::wire::kMaxStandardId;
using zu::wire::kMaxExtendedId;
using zu::wire::kExtendedFlag;

}  // namespace zucli
