"""Listeners: frames no command waits for (periodic status, force reports), as a Python callback,
an iterator of snapshots, or both."""

import collections
import ctypes
import threading

from . import errors, records
from ._library import lib
from .gripper import ForceReport, MotionStatus


class Listener:
    """A listen slot on the gripper's bus for frames from 0x100 + device id with one code.

    Every frame is decoded (decode(frame, slot)) on the receive thread; the item goes to callback,
    when given, and into a queue of at most queue_size items (the oldest are dropped) that get()
    and iteration read. Iteration ends when the listener is closed. A callback runs on the
    transport's receive thread and must return quickly; it must not wait for a command's reply.
    """

    def __init__(self, gripper, callback, *, code, queue_size=1024):
        self.gripper = gripper
        self.callback = callback
        self.code = code
        self.latest = None
        self.count = 0
        self.errors = []
        self._items = collections.deque(maxlen=queue_size)
        self._ready = threading.Condition()
        self._closed = False
        self._frame = records.ServoFrame.make(records.REPLY_ID_OFFSET + gripper.device_id, bytes([code]))
        # The library keeps the raw pointers of both: they live as long as the listener.
        self._c_callback = records.ListenCallbackFn(self._on_frame)
        self._transport = gripper.transport
        if self._transport.bus is None:
            raise ValueError("the transport is closed")
        if lib.ZuGripper_AddListen(self._transport.bus, ctypes.byref(self._frame), self._c_callback) < 0:
            raise errors.Busy(errors.BUSY, "ZuGripper_AddListen")

    def decode(self, frame, slot):
        raise NotImplementedError

    def _on_frame(self, frame, slot):
        # Runs on the receive thread inside the receive entry: nothing may escape into the library.
        try:
            item = self.decode(frame, slot.contents)
            if item is None:
                return
            with self._ready:
                self.latest = item
                self.count += 1
                self._items.append(item)
                self._ready.notify_all()
            if self.callback is not None:
                self.callback(item)
        except Exception as e:  # kept for the application to look at
            if len(self.errors) < 16:
                self.errors.append(e)

    def get(self, timeout=None):
        """The oldest item not yet taken; waits up to timeout seconds (None: for ever). Raises
        Timeout when none came, and EOFError once the listener is closed and drained."""
        with self._ready:
            if not self._ready.wait_for(lambda: self._items or self._closed, timeout):
                raise errors.Timeout(errors.TIMEOUT, "listener", message="no frame within %s s" % timeout)
            if self._items:
                return self._items.popleft()
            raise EOFError("the listener is closed")

    def __iter__(self):
        while True:
            try:
                yield self.get()
            except EOFError:
                return

    def close(self):
        if self._closed:
            return
        bus = self._transport.bus
        if bus is not None:  # a closed transport took its listen table with it
            lib.ZuGripper_DeleteListen(bus, ctypes.byref(self._frame))
        with self._ready:
            self._closed = True
            self._ready.notify_all()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class StatusListener(Listener):
    """Items are MotionStatus snapshots, as the library decoded them into the listen slot."""

    def decode(self, frame, slot):
        if frame.len < 2:
            return None  # too short to decode: the slot kept its previous status
        return MotionStatus.from_c(slot.status)


class ForceReportListener(Listener):
    """Items are ForceReport records decoded by the 0xD1 parser."""

    def __init__(self, gripper, callback, *, queue_size=1024):
        super().__init__(gripper, callback, code=0xD1, queue_size=queue_size)

    def decode(self, frame, slot):
        report, source = records.ForceReport(), ctypes.c_uint16()
        if lib.AsynParse_ZuGripper_ForceSensorReport(ctypes.byref(frame), ctypes.byref(source),
                                                     ctypes.byref(report)) != errors.OK:
            return None
        return ForceReport.from_c(report)
