# SPDX-License-Identifier: Apache-2.0
"""What a Gripper needs from a transport, and the pieces transports written in Python share.

Every transport keeps the bus alive for the calls that use it: a command runs inside call(), which
counts it in flight; close() marks the transport closed, ends the waits still running (they raise
TransportClosed), waits for every call to return, closes the listeners and only then tears the bus
down. The transport holds a strong reference to the frame storage and the ctypes callback of every
listener and hook it armed, so garbage collection never frees memory the library still points at.
"""

import contextlib
import ctypes
import threading
import time
import weakref
from typing import Callable, Iterator, Optional, TypeVar

from . import _check, errors
from ._library import lib, lib_keeping_gil
from .records import HookCallbackFn, SendFrameFn, ServoBus, ServoFrame

DEFAULT_TICK_RATE = 1000
DEFAULT_TICK_MODULUS = 60000
# Step by which close() moves a private tick counter on while waits are still running: the waits
# add up the counter's steps, so a few dozen of these end the longest one.
_CLOSE_TICK_STEP = 997


class Hook:
    """A one-shot hook armed through Transport.add_hook: frame is the storage the matching frame is
    copied into; fired tells whether that happened. delete() frees it when it has not fired."""

    def __init__(self, transport: "Transport", frame: ServoFrame, callback):
        self.transport = transport
        self.frame = frame
        self.fired = threading.Event()
        self._user = callback
        self._c_callback = HookCallbackFn(_trampoline(weakref.ref(self), "_on_frame", transport))

    def _on_frame(self, frame, _slot):
        self.fired.set()
        if self._user is not None:
            try:
                self._user(ServoFrame.from_buffer_copy(frame))
            except Exception:  # nothing may escape into the library
                errors.log.exception("zugripper: hook callback failed")

    def delete(self) -> bool:
        """Frees the hook; False when it had fired (or was deleted) already."""
        return self.transport._delete_hook(self)


def _trampoline(ref, method, transport):
    """A plain function for a ctypes callback that reaches its owner through a weak reference, so a
    callback object kept after its owner is gone keeps nothing else alive. The thread is marked as
    the receive thread while it runs."""
    def call(frame, slot):
        owner = ref()
        if owner is None:
            return
        with transport._receiving():
            getattr(owner, method)(frame, slot)
    return call


class Transport:
    """A ServoBus with a tick counter and something that moves frames.

    Subclasses set bus (a pointer to the initialised ServoBus), ticks_per_second and tick_modulus,
    and implement _end_waits_step() (something that ends the waits still running) and _teardown().
    A transport is a context manager; close() stops it, releases the bus and sets bus to None.
    """

    bus = None
    ticks_per_second = DEFAULT_TICK_RATE
    tick_modulus = DEFAULT_TICK_MODULUS
    # The frame lengths the medium carries unchanged, or None for any length 0..64. A CAN FD bus
    # pads a frame to the next of its lengths, and a device reads a chunk's size from the length.
    frame_lengths = None

    def __init__(self):
        self._state = threading.Condition()
        self._calls = 0
        self._closing = False
        self._closed = False
        self._local = threading.local()
        self._listeners = set()   # active listeners, by strong reference
        self._hooks = {}          # id(storage) -> Hook, armed or fired, until deleted or closed
        self._retired = []        # callback objects of closed listeners a receive pass may still run

    # -- calls in flight

    @property
    def closed(self) -> bool:
        """True once close() has begun: every later call raises TransportClosed."""
        return self._closing

    def in_receive_callback(self) -> bool:
        """True on the thread that feeds this transport's receive entry, while it does."""
        return getattr(self._local, "depth", 0) > 0

    @contextlib.contextmanager
    def _receiving(self):
        self._local.depth = getattr(self._local, "depth", 0) + 1
        try:
            yield
        finally:
            self._local.depth -= 1

    @contextlib.contextmanager
    def call(self, command: Optional[str] = None, waits: bool = True, ticks: int = 0) -> Iterator:
        """Runs one use of the bus: yields the bus pointer and keeps close() from tearing it down
        until the block ends. Raises TransportClosed once the transport is closing, and
        WaitInCallback for a waiting call on the receive thread (its reply could never come).
        ticks is the call's timeout, for a transport that services the bus while the call waits."""
        if waits and self.in_receive_callback():
            raise errors.WaitInCallback(command)
        with self._state:
            if self._closing or self.bus is None:
                raise errors.TransportClosed(command)
            self._calls += 1
        previous, self._local.wait_ticks = getattr(self._local, "wait_ticks", 0), ticks if waits else 0
        try:
            yield self.bus
        finally:
            self._local.wait_ticks = previous
            self._local.keeps_gil = False
            with self._state:
                self._calls -= 1
                self._state.notify_all()

    def export(self, name: str, ticks: int):
        """The function that runs the export name inside call() (the transport may choose how)."""
        return getattr(lib, name)

    def seconds_to_ticks(self, seconds) -> int:
        """The timeout argument for a wait of seconds: 0 stays 0 (send only); anything else is at
        least one tick and less than the counter's modulus, as the modular wait requires."""
        if seconds is None:
            raise TypeError("timeout must be a number of seconds, not None")
        seconds = _check.real(seconds, "timeout")
        if seconds < 0:
            raise ValueError("timeout is %r s, it must be 0 or more" % seconds)
        if seconds == 0:
            return 0
        ticks = max(1, int(round(seconds * self.ticks_per_second)))
        longest = min(0xFFFF, self.tick_modulus - 1)
        if ticks > longest:
            raise ValueError("timeout of %g s is longer than the tick counter reaches (%g s)"
                             % (seconds, longest / self.ticks_per_second))
        return ticks

    # -- listeners and hooks: the transport keeps what the library points at

    def _attach_listener(self, listener, frame, c_callback) -> None:
        with self.call("ZuGripper_AddListen", waits=False) as bus:
            if lib.ZuGripper_AddListen(bus, ctypes.byref(frame), c_callback) < 0:
                raise errors.Busy(errors.BUSY, "ZuGripper_AddListen", message="ZuGripper_AddListen: no free listen "
                                  "slot (the transport's listen_capacity is reached, or 0)")
            with self._state:
                self._listeners.add(listener)

    def _detach_listener(self, listener, frame, c_callback) -> None:
        with self._state:
            if listener not in self._listeners:
                return
            self._listeners.discard(listener)
            # DeleteListen waits for a callback of the listener that is running, except when it is
            # called from that callback: the callback object must outlive it then.
            if self.in_receive_callback():
                self._retired.append((frame, c_callback))
        with self._bus_if_open() as bus:
            if bus is not None:
                lib.ZuGripper_DeleteListen(bus, ctypes.byref(frame))

    @contextlib.contextmanager
    def _bus_if_open(self):
        """The bus for a clean-up call, counted in flight like a command; None once the transport is
        closing (close() itself tears the tables down), except on the thread running close()."""
        if getattr(self._local, "closer", False):
            yield self.bus
            return
        with self._state:
            if self._closing or self.bus is None:
                bus = None
            else:
                bus = self.bus
                self._calls += 1
        try:
            yield bus
        finally:
            if bus is not None:
                with self._state:
                    self._calls -= 1
                    self._state.notify_all()

    def add_hook(self, reply_id: int, code: int, callback: Optional[Callable[[ServoFrame], None]] = None) -> Hook:
        """Arms a one-shot hook for the next frame from reply_id (ANY_ID for any) with code; callback
        gets a copy of it on the receive thread. The transport keeps the hook until delete() or
        close()."""
        reply_id = _check.integer(reply_id, "reply_id", 0, 0xFFFFFFFF)
        frame = ServoFrame.make(reply_id, bytes([_check.u8(code, "code")]))
        hook = Hook(self, frame, callback)
        with self.call("ZuGripper_AddHook", waits=False) as bus:
            with self._state:
                self._hooks[id(frame)] = hook
            if lib.ZuGripper_AddHook(bus, ctypes.byref(frame), hook._c_callback) < 0:
                with self._state:
                    del self._hooks[id(frame)]
                raise errors.Busy(errors.BUSY, "ZuGripper_AddHook")
        return hook

    def _delete_hook(self, hook: Hook) -> bool:
        with self._state:
            if self._hooks.get(id(hook.frame)) is not hook:
                return False
            del self._hooks[id(hook.frame)]
            # A hook that fired may still be inside its callback on the receive thread.
            self._retired.append((hook.frame, hook._c_callback))
        with self._bus_if_open() as bus:
            return bus is not None and lib.ZuGripper_DeleteHook(bus, ctypes.byref(hook.frame)) == 0

    # -- closing

    def close(self) -> None:
        """Marks the transport closed, ends the waits still running (they raise TransportClosed),
        waits for the calls in flight, closes every listener, then releases the bus. Idempotent;
        from a receive callback it raises RuntimeError (it would wait for its own thread)."""
        if self.in_receive_callback():
            raise RuntimeError("close() cannot run inside a receive callback: it waits for the receive thread")
        with self._state:
            if self._closing:
                self._state.wait_for(lambda: self._closed)
                return
            self._closing = True
        self._local.closer = True
        try:
            self._end_waits()
            with self._state:
                listeners = list(self._listeners)
            for listener in listeners:
                listener._transport_closing()
            self._teardown()
        finally:
            self._local.closer = False
            with self._state:
                self.bus = None
                self._hooks.clear()
                self._listeners.clear()
                self._closed = True
                self._state.notify_all()

    def _end_waits(self) -> None:
        with self._state:
            if self._calls == 0:
                return
        while True:
            self._end_waits_step()
            with self._state:
                if self._state.wait_for(lambda: self._calls == 0, 0.001):
                    return

    def _end_waits_step(self) -> None:
        """Moves the waits still running towards their end (called until none is left)."""
        time.sleep(0.001)

    def _teardown(self) -> None:
        raise NotImplementedError

    def __enter__(self: "_T") -> "_T":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()


_T = TypeVar("_T", bound=Transport)


class TickSource:
    """A thread that keeps a ctypes uint16 counter at the number of ticks since it started, modulo
    modulus, at rate ticks per second. The counter follows the monotonic clock, so a late wake-up
    catches up instead of stretching the tick; each update is one aligned 16-bit store."""

    def __init__(self, counter, rate=DEFAULT_TICK_RATE, modulus=DEFAULT_TICK_MODULUS):
        rate = _check.real(rate, "tick_rate")
        modulus = _check.integer(modulus, "tick_modulus", 2, 0x10000)
        if rate <= 0:
            raise ValueError("tick_rate must be positive")
        self.counter = counter
        self.rate = rate
        self.modulus = modulus
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, name="zugripper-ticks", daemon=True)

    def start(self):
        self._thread.start()

    def stop(self):
        self._stop.set()
        if self._thread.is_alive() and self._thread is not threading.current_thread():
            self._thread.join()

    def _run(self):
        start = time.monotonic()
        period = 1.0 / self.rate
        while not self._stop.wait(period):
            self.counter.value = int((time.monotonic() - start) * self.rate) % self.modulus


class PythonBus(Transport):
    """A ServoBus owned by Python: a send function written in Python, a TickSource, and a receive
    entry for the frames the subclass takes from its medium (deliver)."""

    def __init__(self, send, *, hook_capacity=4, listen_capacity=8, tick_rate=DEFAULT_TICK_RATE,
                 tick_modulus=DEFAULT_TICK_MODULUS):
        super().__init__()
        if not callable(send):
            raise TypeError("send must be callable, not %s" % type(send).__name__)
        self.ticks_per_second = _check.real(tick_rate, "tick_rate")
        if self.ticks_per_second <= 0:
            raise ValueError("tick_rate must be positive")
        self.tick_modulus = _check.integer(tick_modulus, "tick_modulus", 2, 0xFFFF)
        self._counter = ctypes.c_uint16(0)
        self._bus = ServoBus()
        self._bus.hookCapacity = _check.integer(hook_capacity, "hook_capacity", 1, 0xFFFF)
        self._bus.listenCapacity = _check.u16(listen_capacity, "listen_capacity")
        self._user_send = send
        self._rx_lock = threading.RLock()  # calls of the receive entry never overlap
        # The library keeps only the raw pointer: the callback object lives as long as the transport.
        self._send = SendFrameFn(self._send_frame)
        errors.check(lib.ZuGripper_BusInit(ctypes.byref(self._bus), self._send, ctypes.byref(self._counter),
                                           self.tick_modulus), "ZuGripper_BusInit")
        self.bus = ctypes.pointer(self._bus)
        self._ticks = TickSource(self._counter, self.ticks_per_second, self.tick_modulus)
        self._ticks.start()
        self._medium_stopped = False

    @property
    def ticks(self) -> int:
        return self._counter.value

    def _send_frame(self, frame):
        # An exception must not escape into the library: ctypes would report it and return 0,
        # which the library takes for a frame sent.
        if self._closing:
            return -1
        try:
            return -1 if self._user_send(frame) is False else 0
        except Exception:
            errors.log.exception("zugripper: the transport's send function failed")
            return -1

    def deliver(self, frame: ServoFrame) -> int:
        """Hands one received frame to the library's receive entry at once. Calls are serialised;
        hook and listener callbacks run inside it, on the calling thread. The later frames of a
        multi-frame answer may come back to back, before the command looks at the first: its wait
        keeps them in order."""
        with self._rx_lock, self._receiving():
            # Checked under the lock that close() takes before the bus goes: a frame that a
            # medium thread delivers after its stop is dropped, never handed to a freed bus.
            if self._medium_stopped and not getattr(self._local, "closer", False):
                return errors.OK
            # The receive entry never waits: it runs with the interpreter lock kept, so that a
            # delivery costs no turn at the lock.
            return lib_keeping_gil.ZuCanServoLibRcvMsg(self.bus, ctypes.byref(frame))

    def _stop_feeding(self):
        if not self._medium_stopped:
            self._medium_stopped = True
            self._stop_medium()
            self._ticks.stop()

    def _end_waits_step(self):
        # Nothing else feeds the receive entry or moves the counter now; stepping the counter ends
        # every wait at its limit, and frames nobody waits for age out a wait for a reply.
        self._stop_feeding()
        self._counter.value = (self._counter.value + _CLOSE_TICK_STEP) % self.tick_modulus
        junk = ServoFrame.make(0x7FF, b"\x00")  # no reply identifier
        for _ in range(256):
            self.deliver(junk)
        time.sleep(0.0005)

    def _teardown(self):
        self._stop_feeding()
        with self._rx_lock:
            lib.ZuGripper_BusDeInit(self.bus)

    def _stop_medium(self):
        """Stops whatever feeds deliver(); no receive call may run once it returns."""
