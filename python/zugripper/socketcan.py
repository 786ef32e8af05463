# SPDX-License-Identifier: Apache-2.0
"""The native SocketCAN transport (Linux): libzugripper_socketcan, whose receive thread, tick
source and send function are C++, so that nothing on the way of a frame waits for the Python
interpreter lock.

    with zugripper.SocketCanTransport("can0", device_ids=[5]) as bus:
        print(zugripper.Gripper(bus, 5).encoder_now())

The interface must be up with CAN FD (MTU 72). The library gives the socket a kernel receive filter
admitting the replies of device_ids (0x100 + id; the new identifier of a set-id request is admitted
when it goes out); an empty device_ids admits every frame. 29-bit frames keep their extended flag in
the identifier, a full transmit queue is retried for send_retry seconds, and when the interface goes
down or disappears every wait ends at once and last_error names the cause.

The library is found as libZuGripperLib is: ZUGRIPPER_SOCKETCAN_LIB, next to the package, the
system's library path, or the installation's library folder.
"""

import ctypes
import dataclasses
import time
from typing import Iterable
from ctypes import POINTER, c_char_p, c_int, c_int32, c_size_t, c_uint8, c_uint16, c_uint32, c_uint64, c_void_p

from . import _check, _library
from .records import ServoBus
from .transport import Transport, log_frame

ENV_VAR = "ZUGRIPPER_SOCKETCAN_LIB"


class SocketCanCounts(ctypes.Structure):
    _fields_ = [("sent", c_uint64), ("received", c_uint64), ("delivered", c_uint64), ("foreign", c_uint64),
                ("errorFrames", c_uint64), ("sendRetries", c_uint64), ("lastErrorClass", c_uint32),
                ("lastErrno", c_int32)]


PROTOTYPES = {
    "ZuSocketCan_Open": (c_void_p, [c_char_p, c_uint16, c_uint16, POINTER(c_uint8), c_size_t]),
    "ZuSocketCan_Bus": (POINTER(ServoBus), [c_void_p]),
    "ZuSocketCan_Admit": (c_int, [c_void_p, c_uint8]),
    "ZuSocketCan_SetSendRetry": (None, [c_void_p, c_uint16]),
    "ZuSocketCan_Alive": (c_int, [c_void_p]),
    "ZuSocketCan_GetCounts": (c_int, [c_void_p, POINTER(SocketCanCounts)]),
    "ZuSocketCan_LastError": (c_char_p, [c_void_p]),
    "ZuSocketCan_Close": (None, [c_void_p]),
    "ZuSocketCan_SetTap": (c_int, [c_void_p, c_void_p, c_void_p]),
}

# (context, direction, can_id, fd, flags, len, data, micros)
TapFn = ctypes.CFUNCTYPE(None, c_void_p, c_int, c_uint32, c_uint8, c_uint8, c_uint8, POINTER(c_uint8), ctypes.c_int64)

# libzugripper_socketcan, loaded on first use (after libZuGripperLib, whose copy it shares).
socketcan_lib = _library.Companion("zugripper_socketcan", ENV_VAR, PROTOTYPES, "the SocketCAN transport's library")


@dataclasses.dataclass(frozen=True)
class Counts:
    """Traffic of the port since it was opened."""
    sent: int
    received: int
    delivered: int
    foreign: int
    error_frames: int
    send_retries: int
    last_error_class: int
    last_errno: int


class SocketCanTransport(Transport):
    """A Linux SocketCAN interface driven by libzugripper_socketcan (see the module's text).

    iface: the interface name (up, MTU 72). device_ids: the devices whose replies the kernel filter
    admits (an empty sequence: every frame). send_retry: seconds a send retries a full transmit
    queue (0: none). close() ends the waits still running (they raise TransportClosed) and waits
    for every call in flight before the port goes.
    """

    ticks_per_second = 1000
    native = True  # receive thread, tick source and send function are C++

    def __init__(self, iface: str, device_ids: "Iterable[int]" = (5,), *, hook_capacity: int = 4,
                 listen_capacity: int = 8, send_retry: float = 0.1) -> None:
        super().__init__()
        if not isinstance(iface, str):
            raise TypeError("iface must be an interface name (str), not %s" % type(iface).__name__)
        if not iface or len(iface.encode()) >= 16 or "/" in iface:
            raise ValueError("iface must be an interface name of 1 to 15 bytes, not %r" % (iface,))
        ids = [_check.u8(d, "device_ids[%d]" % k) for k, d in enumerate(device_ids)]
        hook_capacity = _check.integer(hook_capacity, "hook_capacity", 1, 0xFFFF)
        listen_capacity = _check.u16(listen_capacity, "listen_capacity")
        retry = int(round(_check.real(send_retry, "send_retry", 0.0, 65.535) * 1000))
        self._lib = socketcan_lib()
        id_array = (c_uint8 * max(1, len(ids)))(*ids)
        self._port = self._lib.ZuSocketCan_Open(iface.encode(), hook_capacity, listen_capacity, id_array, len(ids))
        if not self._port:
            reason = self._lib.ZuSocketCan_LastError(None) or b"unknown reason"
            raise OSError("zugripper: cannot open %s: %s" % (iface, reason.decode("utf-8", "replace")))
        self.iface = iface
        self._lib.ZuSocketCan_SetSendRetry(self._port, retry)
        self.bus = self._lib.ZuSocketCan_Bus(self._port)
        self.tick_modulus = self.bus.contents.tickModulus
        self._tap = None
        if self.trace:  # the frames at DEBUG: only then does the receive thread run Python
            def tap(_context, direction, can_id, _fd, _flags, length, data, _micros):
                log_frame("received" if direction else "sent", can_id, ctypes.string_at(data, length))
            self._tap = TapFn(tap)
            self._lib.ZuSocketCan_SetTap(self._port, ctypes.cast(self._tap, c_void_p), None)

    def admit(self, device_id: int) -> None:
        """Admits the replies of one more device through the kernel filter."""
        with self.call("ZuSocketCan_Admit", waits=False):
            if self._lib.ZuSocketCan_Admit(self._port, _check.u8(device_id, "device_id")) != 0:
                raise OSError("zugripper: %s: %s" % (self.iface, self.last_error))

    @property
    def alive(self) -> bool:
        """False once the interface went down or disappeared."""
        with self.call("ZuSocketCan_Alive", waits=False):
            return self._lib.ZuSocketCan_Alive(self._port) == 1

    @property
    def last_error(self) -> str:
        """The last problem the port met, naming the interface ("" when none)."""
        with self.call("ZuSocketCan_LastError", waits=False):
            return (self._lib.ZuSocketCan_LastError(self._port) or b"").decode("utf-8", "replace")

    def counts(self) -> Counts:
        out = SocketCanCounts()
        with self.call("ZuSocketCan_GetCounts", waits=False):
            self._lib.ZuSocketCan_GetCounts(self._port, ctypes.byref(out))
        return Counts(out.sent, out.received, out.delivered, out.foreign, out.errorFrames, out.sendRetries,
                      out.lastErrorClass, out.lastErrno)

    def _end_waits_step(self):
        # The waits add up the counter's steps: one step of a whole wrap less one tick ends every
        # wait still running. The port's tick source writes the clock's value again within a
        # tick, a small step forward, so the jump is repeated until no call is left.
        counter = self.bus.contents.tickCounter
        counter[0] = (counter[0] + self.tick_modulus - 1) % self.tick_modulus
        time.sleep(0.001)

    def _teardown(self):
        self._lib.ZuSocketCan_Close(self._port)
        self._port = None


__all__ = ["SocketCanTransport", "Counts", "socketcan_lib"]
