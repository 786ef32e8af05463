// SPDX-License-Identifier: Apache-2.0
// The C API of zugripper_socketcan.h over Port.
// Only these functions leave the shared object (see exports.map).
#pragma GCC visibility push(default)
#include "zugripper_socketcan.h"
#pragma GCC visibility pop
#include "zugripper_socketcan.hpp"

#include <memory>
#include <string>

// The opaque handle behind the C API. It owns the Port, and it stores the error text because
// Port::lastError returns a string by value, whose characters would be gone before a C caller
// could read them.
struct ZuSocketCan {
    std::unique_ptr<zucan::Port> port;
    mutable std::string error;  // the text ZuSocketCan_LastError last returned
};

namespace {
// One text per thread, so that a failed open on one thread does not overwrite the reason another
// thread is about to read.
thread_local std::string gOpenError;
}

#pragma GCC visibility push(default)
extern "C" {

ZuSocketCan* ZuSocketCan_Open(const char* iface, uint16_t hookCapacity, uint16_t listenCapacity,
                              const uint8_t* deviceIds, size_t deviceCount) {
    gOpenError.clear();
    if (!iface || (deviceCount != 0 && !deviceIds)) {
        gOpenError = "no interface name, or device identifiers missing";
        return nullptr;
    }
    zucan::Port::Options options;
    options.iface = iface;
    options.hookCapacity = hookCapacity;
    options.listenCapacity = listenCapacity;
    // With deviceCount 0 a null deviceIds gives an empty range, and the empty list tells Port to
    // admit every frame.
    options.devices.assign(deviceIds, deviceIds + deviceCount);
    // A C caller cannot catch C++ exceptions, so a standard one, a failed allocation for instance,
    // becomes null plus its text.
    try {
        auto port = zucan::Port::open(options, gOpenError);
        if (!port) return nullptr;
        auto* handle = new ZuSocketCan;
        handle->port = std::move(port);
        return handle;
    } catch (const std::exception& e) {
        gOpenError = e.what();
        return nullptr;
    }
}

ServoBus* ZuSocketCan_Bus(ZuSocketCan* port) { return port ? port->port->bus() : nullptr; }

int ZuSocketCan_Admit(ZuSocketCan* port, uint8_t deviceId) {
    return port && port->port->admit(deviceId) ? 0 : -1;
}

void ZuSocketCan_SetSendRetry(ZuSocketCan* port, uint16_t milliseconds) {
    if (port) port->port->setSendRetry(milliseconds);
}

int ZuSocketCan_SetTap(ZuSocketCan* port, ZuSocketCanTapFn tap, void* context) {
    if (!port) return -1;
    // Handled apart because a lambda wrapped around a null pointer would still count as an
    // installed tap and be called.
    if (!tap) {
        port->port->setTap(nullptr);
        return 0;
    }
    // Only the context pointer is captured, so what it points to must outlive the tap.
    port->port->setTap([tap, context](zucan::Direction d, const zucan::WireFrame& w, int64_t micros) {
        // Puts the kind back into the identifier word: a 29-bit 0x105 is reported as 0x80000105.
        const uint32_t canId = w.id | (w.extended ? zu::wire::kExtendedFlag : 0u);
        tap(context, d == zucan::Direction::Sent ? ZU_SOCKETCAN_SENT : ZU_SOCKETCAN_RECEIVED, canId, w.fd ? 1 : 0,
            w.flags, w.len, w.data, micros);
    });
    return 0;
}

int ZuSocketCan_Alive(const ZuSocketCan* port) { return port && port->port->alive() ? 1 : 0; }

int ZuSocketCan_GetCounts(const ZuSocketCan* port, ZuSocketCanCounts* out) {
    if (!port || !out) return -1;
    const zucan::Counts c = port->port->counts();
    *out = ZuSocketCanCounts{c.sent, c.received, c.delivered, c.foreign, c.errorFrames, c.sendRetries,
                             c.lastErrorClass, c.lastErrno};
    return 0;
}

const char* ZuSocketCan_LastError(const ZuSocketCan* port) {
    if (!port) return gOpenError.c_str();
    port->error = port->port->lastError();
    return port->error.c_str();
}

void ZuSocketCan_Close(ZuSocketCan* port) {
    if (!port) return;
    // Stops the threads before the handle goes. The pointer from ZuSocketCan_Bus dies with it, as
    // the bus is a member of Port.
    port->port->close();
    delete port;
}

}  // extern "C"
#pragma GCC visibility pop
