"""What a Gripper needs from a transport, and the pieces transports written in Python share."""

import ctypes
import threading
import time

from . import errors
from ._library import lib
from .records import ServoBus, SendFrameFn

DEFAULT_TICK_RATE = 1000
DEFAULT_TICK_MODULUS = 60000
# Codes whose answers come as several frames: version segments, upgrade start status frames.
FOLLOW_UP_CODES = (0xF0, 0xF1)


class Transport:
    """A ServoBus with a tick counter and something that moves frames.

    Subclasses set bus (a pointer to the initialised ServoBus), ticks_per_second and tick_modulus.
    A transport is a context manager; close() stops it, releases the bus and sets bus to None.
    """

    bus = None
    ticks_per_second = DEFAULT_TICK_RATE
    tick_modulus = DEFAULT_TICK_MODULUS
    # The frame lengths the medium carries unchanged, or None for any length 0..64. A CAN FD bus
    # pads a frame to the next of its lengths, and a device reads a chunk's size from the length.
    frame_lengths = None

    def close(self):
        raise NotImplementedError

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def seconds_to_ticks(self, seconds):
        """The timeout argument for a wait of seconds: 0 stays 0 (send only); anything else is at
        least one tick and less than the counter's modulus, as the modular wait requires."""
        if seconds is None or seconds < 0:
            raise ValueError("a timeout is a number of seconds, 0 or more")
        if seconds == 0:
            return 0
        ticks = max(1, int(round(seconds * self.ticks_per_second)))
        longest = min(0xFFFF, self.tick_modulus - 1)
        if ticks > longest:
            raise ValueError("a timeout of %g s is longer than the tick counter reaches (%g s)"
                             % (seconds, longest / self.ticks_per_second))
        return ticks


class TickSource:
    """A thread that keeps a ctypes uint16 counter at the number of ticks since it started, modulo
    modulus, at rate ticks per second. The counter follows the monotonic clock, so a late wake-up
    catches up instead of stretching the tick; each update is one aligned 16-bit store."""

    def __init__(self, counter, rate=DEFAULT_TICK_RATE, modulus=DEFAULT_TICK_MODULUS):
        if rate <= 0 or not 1 <= modulus <= 0x10000:
            raise ValueError("tick rate must be positive and the modulus 1..65536")
        self.counter = counter
        self.rate = rate
        self.modulus = modulus
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, name="zugripper-ticks", daemon=True)

    def start(self):
        self._thread.start()

    def stop(self):
        self._stop.set()
        if self._thread.is_alive():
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
                 tick_modulus=DEFAULT_TICK_MODULUS, follow_up_wait=0.05):
        self.follow_up_wait = follow_up_wait
        self.ticks_per_second = tick_rate
        self.tick_modulus = tick_modulus
        self._counter = ctypes.c_uint16(0)
        self._bus = ServoBus()
        self._bus.hookCapacity = hook_capacity
        self._bus.listenCapacity = listen_capacity
        self._user_send = send
        # The library keeps only the raw pointer: the callback object must live as long as the bus.
        self._send = SendFrameFn(self._send_frame)
        errors.check(lib.ZuGripper_BusInit(ctypes.byref(self._bus), self._send, ctypes.byref(self._counter),
                                           tick_modulus), "ZuGripper_BusInit")
        self.bus = ctypes.pointer(self._bus)
        self._ticks = TickSource(self._counter, tick_rate, tick_modulus)
        self._ticks.start()
        self._closed = False

    @property
    def ticks(self):
        return self._counter.value

    def _send_frame(self, frame):
        # An exception must not escape into the library: ctypes would report it and return 0,
        # which the library takes for a frame sent.
        try:
            return -1 if self._user_send(frame) is False else 0
        except Exception:
            return -1

    def deliver(self, frame):
        """Hands one received frame to the library's receive entry (from one thread at a time).

        The later frames of a multi-frame answer (version segments, upgrade status frames) are
        each awaited by a wait the command arms only after it took the frame before; a frame of
        those codes that finds no wait armed is held up to follow_up_wait seconds for one, as the
        gap between frames on the bus would give a command that is not scheduled at once."""
        if frame.len >= 2 and frame.data[0] in FOLLOW_UP_CODES and self.follow_up_wait > 0:
            deadline = time.monotonic() + self.follow_up_wait
            while not self._hook_armed() and time.monotonic() < deadline:
                time.sleep(0.0001)
        return lib.ZuCanServoLibRcvMsg(self.bus, ctypes.byref(frame))

    def _hook_armed(self):
        # Only the inUse bytes are read: the table is the library's until BusDeInit, while an
        # armed slot's frame storage belongs to a command that may be returning.
        hooks = self._bus.hooks
        return any(hooks[i].inUse == 1 for i in range(self._bus.hookCapacity))

    def close(self):
        if self._closed:
            return
        self._closed = True
        self._stop_medium()
        self._ticks.stop()
        lib.ZuGripper_BusDeInit(self.bus)
        self.bus = None

    def _stop_medium(self):
        """Stops whatever feeds deliver(); no receive call may run once it returns."""
