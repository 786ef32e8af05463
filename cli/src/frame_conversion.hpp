// SPDX-License-Identifier: Apache-2.0
// A ServoFrame as it travels on a CAN FD bus: the conversion lives with the SocketCAN transport
// (transport/socketcan), which the tool shares with the virtual gripper's server and the C API.
#pragma once

#include <zugripper_socketcan.hpp>

namespace zucli {

using zucan::WireFrame;
using zucan::canFdLength;
using zucan::isCanFdLength;
using zucan::toWire;
using zucan::fromWire;
using zucan::kFlagBitRateSwitch;
using zucan::kFlagErrorState;
using zucan::kFlagFdFrame;
using zucan::kMaxStandardId;
using zucan::kMaxExtendedId;

}  // namespace zucli
