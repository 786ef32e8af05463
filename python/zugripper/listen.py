# SPDX-License-Identifier: Apache-2.0
"""Listeners: frames no command waits for (periodic status, force reports), as a Python callback,
an iterator of snapshots, or both."""

import collections
import ctypes
import threading
import weakref
from typing import Any, Callable, Generic, Iterator, List, Optional, TypeVar

from . import _check, errors, records
from ._library import lib
from .transport import FORCE_REPORT_CODE, _trampoline
from .values import ForceReport, MotionStatus

T = TypeVar("T")


class Listener(Generic[T]):
    """A listen slot on the gripper's bus for frames from 0x100 + device id with one code.

    Every frame is decoded (decode(frame, slot)) on the receive thread; the item goes to callback,
    when given, and into a queue of at most queue_size items (the oldest are dropped) that get()
    and iteration read. Iteration ends when the listener (or its transport) is closed.

    A callback runs on the transport's receive thread and must return quickly; a command that waits
    for a reply raises WaitInCallback there. An exception the callback raises is logged (logger
    "zugripper") and raised again by the listener's next get(), iteration or close(); errors keeps
    the last 16 of them.

    The transport holds the listener until close(), so dropping every reference to an open
    listener leaves it running.
    """

    def __init__(self, gripper: Any, callback: Optional[Callable[[T], Any]] = None, *, code: int,
                 queue_size: int = 1024) -> None:
        self.gripper = gripper
        self.callback = callback
        self.code = _check.u8(code, "code")
        queue_size = _check.integer(queue_size, "queue_size", 1, 1 << 24)
        if callback is not None and not callable(callback):
            raise TypeError("callback must be callable, not %s" % type(callback).__name__)
        self.latest: Optional[T] = None   # the last item, None before the first
        self.count = 0
        self.errors: List[BaseException] = []
        self._pending_error = None
        self._items = collections.deque(maxlen=queue_size)
        self._ready = threading.Condition()
        self._closed = False
        self._frame = records.ServoFrame.make(records.REPLY_ID_OFFSET + gripper.device_id, bytes([self.code]))
        self._transport = gripper.transport
        # The library keeps the raw pointers of both; the transport keeps them as long as it may use them.
        self._c_callback = records.ListenCallbackFn(_trampoline(weakref.ref(self), "_on_frame", self._transport))
        self._transport._attach_listener(self, self._frame, self._c_callback)

    def decode(self, frame: Any, slot: Any) -> Optional[T]:
        raise NotImplementedError

    def _on_frame(self, frame, slot):
        # Runs on the receive thread inside the receive entry: nothing may escape into the library.
        try:
            item = self.decode(frame, slot.contents if slot is not None else None)
            if item is None:
                return
            with self._ready:
                self.latest = item
                self.count += 1
                self._items.append(item)
                self._ready.notify_all()
            if self.callback is not None:
                self.callback(item)
        except Exception as e:
            errors.log.exception("zugripper: %s callback failed", type(self).__name__)
            with self._ready:
                self.errors = (self.errors + [e])[-16:]
                if self._pending_error is None:
                    self._pending_error = e
                self._ready.notify_all()
        except BaseException as e:  # KeyboardInterrupt, SystemExit: they belong to the main thread
            self._transport._callback_raised(e, "%s callback" % type(self).__name__)

    def _on_frame_copy(self, frame):
        """A frame of this listener that a shield took before the listen table saw it (see
        Transport.run): decoded from the frame itself."""
        self._on_frame(frame, None)

    def _raise_pending(self):
        error, self._pending_error = self._pending_error, None
        if error is not None:
            raise error

    def get(self, timeout: Optional[float] = None) -> T:
        """The oldest item not yet taken; waits up to timeout seconds (None: for ever). Raises
        Timeout when none came, EOFError once the listener is closed and drained, and the
        exception a callback raised since the last call."""
        if timeout is not None:
            timeout = _check.real(timeout, "timeout")
        with self._ready:
            self._raise_pending()
            if not self._ready.wait_for(lambda: self._items or self._closed or self._pending_error, timeout):
                raise errors.Timeout(errors.TIMEOUT, "listener", message="no frame within %s s" % timeout)
            self._raise_pending()
            if self._items:
                return self._items.popleft()
            raise EOFError("the listener is closed")

    def __iter__(self) -> Iterator[T]:
        while True:
            try:
                yield self.get()
            except EOFError:
                return

    @property
    def closed(self) -> bool:
        return self._closed

    def close(self) -> None:
        """Stops listening; raises the exception a callback raised since the last use, if any."""
        self._transport._detach_listener(self, self._frame, self._c_callback)
        self._mark_closed()
        with self._ready:
            self._raise_pending()

    def _transport_closing(self):
        self._transport._detach_listener(self, self._frame, self._c_callback)
        self._mark_closed()

    def _mark_closed(self):
        with self._ready:
            self._closed = True
            self._ready.notify_all()

    def __enter__(self: "_L") -> "_L":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()


_L = TypeVar("_L", bound=Listener[Any])


class StatusListener(Listener[MotionStatus]):
    """Items are MotionStatus snapshots, as the library decoded them into the listen slot."""

    def decode(self, frame: Any, slot: Any) -> Optional[MotionStatus]:
        if frame.len < 2:
            return None  # too short to decode: the slot kept its previous status
        if slot is None:
            status, source = records.MotionStatus(), ctypes.c_uint16()
            if lib.AsynParse_ZuGripper_MotionControl(ctypes.byref(frame), ctypes.byref(source),
                                                     ctypes.byref(status)) != errors.OK:
                return None
            return MotionStatus.from_c(status)
        return MotionStatus.from_c(slot.status)


class ForceReportListener(Listener[ForceReport]):
    """Items are ForceReport records decoded by the 0xD1 parser."""

    def __init__(self, gripper: Any, callback: Optional[Callable[[ForceReport], Any]] = None, *,
                 queue_size: int = 1024) -> None:
        super().__init__(gripper, callback, code=FORCE_REPORT_CODE, queue_size=queue_size)

    def decode(self, frame: Any, slot: Any) -> Optional[ForceReport]:
        report, source = records.ForceReport(), ctypes.c_uint16()
        if lib.AsynParse_ZuGripper_ForceSensorReport(ctypes.byref(frame), ctypes.byref(source),
                                                     ctypes.byref(report)) != errors.OK:
            return None
        return ForceReport.from_c(report)
