// SPDX-License-Identifier: Apache-2.0
// The receive entry and the caller's own hooks.
#include "bus/command.hpp"
#include "bus/slots.hpp"

namespace {

ResultCode Receive(ServoBus* bus, const ServoFrame* received) {
    // A handle emptied by BusDeInit (or never set up) has no table to offer the frame to.
    if (bus == nullptr || bus->hooks == nullptr) return zu::Busy;
    if (received == nullptr) return zu::NullArgument;
    // A frame holds at most 64 data bytes; one that claims more is not a frame of this protocol,
    // and keeping it out of every table keeps reply storage free of such a len.
    if (received->len > ZU_FRAME_DATA_SIZE) return zu::Malformed;
    const ServoFrame frame = *received;  // the caller may reuse its buffer as soon as we return
    const zu::Scan hooks = zu::DispatchHooks(bus, frame);
    const zu::Scan listens = hooks.taken ? zu::Scan{} : zu::DispatchListeners(bus, frame);
    if (hooks.stored || listens.stored) zu::SettleMirrors(bus, hooks, listens);
    return zu::Ok;
}

}  // namespace

ZU_EXPORT ResultCode ZU_CALL ZuCanServoLibRcvMsg(ServoBus* bus, const ServoFrame* frame) { return Receive(bus, frame); }

ZU_EXPORT ResultCode ZU_CALL ZuGripper_LibRcvMsg(ServoBus* bus, const ServoFrame* frame) { return Receive(bus, frame); }

ZU_EXPORT int32_t ZU_CALL ZuGripper_AddHook(ServoBus* bus, ServoFrame* frame, HookCallbackFn callback) {
    // The receive path reads through the frame pointer of every armed slot: never arm a null one.
    if (bus == nullptr || frame == nullptr || bus->hooks == nullptr) return -1;
    const uint16_t index = zu::ClaimCallerHook(bus, frame, callback);
    return index < bus->hookCapacity ? index : -1;
}

ZU_EXPORT int32_t ZU_CALL ZuGripper_DeleteHook(ServoBus* bus, ServoFrame* frame) {
    if (bus == nullptr || bus->hooks == nullptr) return -1;
    return zu::ReleaseHook(bus, frame) ? 0 : -1;
}
