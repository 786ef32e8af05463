# SPDX-License-Identifier: Apache-2.0
"""A transport over python-can: any can.BusABC, CAN FD with bit-rate switch.

    import can, zugripper
    with zugripper.CanTransport(can.Bus(interface="socketcan", channel="can0", fd=True)) as t:
        print(zugripper.Gripper(t, device_id=5).encoder_now())

A receive thread hands every frame the bus delivers to the library's receive entry (or, with
notifier=, the application's own can.Notifier does); a TickSource advances the library's tick
counter (1000 ticks per second unless told otherwise).

The bus is shared with other nodes: the transport's own frames coming back to it (as
receive_own_messages gives them) are not replies; a 29-bit frame keeps its extended flag in the
ServoFrame's identifier (0x80000000 | id, as SocketCAN writes it), so it never equals an 11-bit reply
identifier; and unless told otherwise the bus is given a filter admitting only the reply
identifiers 0x100..0x1FF, which python-can hands to the kernel where the interface has one.
"""

import collections
import threading
import time
from typing import TYPE_CHECKING, Optional

from ._library import lib_keeping_gil
from .records import (EXTENDED_FLAG, EXTENDED_MASK, FD_LENGTHS, FRAME_DATA_SIZE, MAX_STANDARD_ID, REPLY_ID_OFFSET,
                      ServoFrame, fd_length)
from .transport import DEFAULT_TICK_MODULUS, DEFAULT_TICK_RATE, MULTI_FRAME_REPLIES, PythonBus, reply_key

if TYPE_CHECKING:
    import can as _can  # for the type hints: python-can's own

try:
    import can
except ImportError:  # the core package works without python-can; only this transport needs it
    can = None

CLASSIC_MAX = 8
# The identifiers replies and status frames come from: 0x100 + device identifier, 11-bit.
REPLY_FILTER = [{"can_id": REPLY_ID_OFFSET, "can_mask": 0x700, "extended": False}]
# Reply codes whose exports wait for further frames after the reply to their last request: their
# waits run outside the send function.
WAITS_AFTER_SEND = MULTI_FRAME_REPLIES


def _waits_after_send(name):
    return reply_key.code_of(name) in WAITS_AFTER_SEND


def frame_to_message(frame, fd=True, bitrate_switch=True):
    """The can.Message for a ServoFrame (padded to a CAN FD length), or None when classic CAN
    cannot carry it."""
    data = frame.payload()
    if fd:
        data = data + bytes(fd_length(len(data)) - len(data))
    elif len(data) > CLASSIC_MAX:
        return None
    extended = bool(frame.id & EXTENDED_FLAG) or frame.id > MAX_STANDARD_ID
    return can.Message(arbitration_id=frame.id & EXTENDED_MASK, is_extended_id=extended, data=data, is_fd=fd,
                       bitrate_switch=fd and bitrate_switch)


def message_to_frame(message):
    """The ServoFrame for a received can.Message, or None for error and remote frames. A 29-bit
    identifier keeps its flag (EXTENDED_FLAG)."""
    if message.is_error_frame or message.is_remote_frame:
        return None
    data = bytes(message.data)[:FRAME_DATA_SIZE]
    frame_id = message.arbitration_id & EXTENDED_MASK
    return ServoFrame.make(frame_id | EXTENDED_FLAG if message.is_extended_id else frame_id, data)


class CanTransport(PythonBus):
    """The library on a python-can bus.

    bus: an open can.BusABC (the transport does not close it unless close_bus is true).
    fd, bitrate_switch: how requests go out; classic CAN (fd=False) cannot carry requests of more
    than 8 bytes, and sending one fails with SendFailed.
    tick_rate: ticks per second of the library's counter; timeouts are converted with it.
    send_timeout: seconds bus.send may block for a full transmit queue.
    notifier: a can.Notifier of this bus that the application runs (to log or print the bus, say):
    the transport then takes its frames from the notifier as one more of its listeners instead of
    reading the bus itself, so both see every frame. Without it the transport must be the only
    reader of the bus.
    receive_filter: True (the default without a notifier) gives the bus a filter admitting only the
    reply identifiers, in the kernel where python-can offers one; False leaves the bus's filters
    alone (the default with a notifier, whose other listeners may want everything).

    A command that waits does not depend on another Python thread's turn at the interpreter lock:
    once its request is sent, the calling thread itself receives from the bus and feeds the
    receive entry until its reply came (and takes the frames that followed it at once); the
    receive thread only takes the frames nobody waits for, and pauses while a command services the
    bus. When no other command is in flight, an exchange of one request and one reply even keeps
    the interpreter lock from the call to its return (unless the bus blocks in recv), so that busy
    Python threads cannot add their turns to it. With a notifier, the notifier's thread delivers
    every frame instead; service_wait=False leaves every frame to the receive thread.
    """

    def __init__(self, bus: "_can.BusABC", *, fd: bool = True, bitrate_switch: bool = True, hook_capacity: int = 4,
                 listen_capacity: int = 8, tick_rate: float = DEFAULT_TICK_RATE, tick_modulus: int = DEFAULT_TICK_MODULUS,
                 send_timeout: float = 0.1, close_bus: bool = False, receive_poll: float = 0.05,
                 notifier: "Optional[_can.Notifier]" = None, receive_filter: Optional[bool] = None,
                 service_wait: bool = True) -> None:
        if can is None:
            raise ImportError("zugripper.CanTransport needs python-can (Debian: python3-can)")
        if not isinstance(bus, can.BusABC):
            raise TypeError("bus must be a python-can bus (can.BusABC), not %s" % type(bus).__name__)
        if notifier is not None and not isinstance(notifier, can.Notifier):
            raise TypeError("notifier must be a can.Notifier, not %s" % type(notifier).__name__)
        self.can_bus = bus
        self.fd = fd
        self.bitrate_switch = bitrate_switch
        self.send_timeout = send_timeout
        self.close_bus = close_bus
        self.receive_poll = receive_poll
        self.frame_lengths = FD_LENGTHS if fd else tuple(range(CLASSIC_MAX + 1))
        self.sent = 0
        self.received = 0
        self.notifier = notifier
        self.service_wait = bool(service_wait) and notifier is None
        super().__init__(self._transmit, hook_capacity=hook_capacity, listen_capacity=listen_capacity,
                         tick_rate=tick_rate, tick_modulus=tick_modulus)
        if receive_filter is None:
            receive_filter = notifier is None
        if receive_filter:
            bus.set_filters(REPLY_FILTER)
        self._running = True
        self._receiver = None
        # Commands servicing the bus on their own thread; the receive thread pauses meanwhile.
        self._servicing = 0
        self._service_state = threading.Condition()
        self._awaited = []  # [reply id, code, taken] of each servicing command
        self._sent_recently = collections.deque(maxlen=64)  # to recognise our own frames coming back
        if notifier is not None:
            self._listener = _NotifierListener(self)
            notifier.add_listener(self._listener)
        else:
            self._receiver = threading.Thread(target=self._receive_loop, name="zugripper-can-receive", daemon=True)
            self._receiver.start()

    def _transmit(self, frame):
        start = self._counter.value  # the library read its start tick just before
        message = frame_to_message(frame, self.fd, self.bitrate_switch)
        if message is None:
            return False
        try:
            self.can_bus.send(message, timeout=self.send_timeout)
        except can.CanError:
            return False
        self.sent += 1
        with self._service_state:
            self._sent_recently.append((message.arbitration_id, message.is_extended_id, bytes(message.data)))
        ticks = getattr(self._local, "wait_ticks", 0)
        if ticks and self.service_wait and frame.id <= 0xFF and frame.len >= 1:
            if getattr(self._local, "keeps_gil", False):
                self._service_keeping_gil(start, ticks)
            else:
                self._service(frame.id + REPLY_ID_OFFSET, frame.data[0], ticks)
        return True

    def export(self, name, ticks):
        # The lock may be kept only where nothing but this thread can end the wait: this call is
        # the only one in flight and its wait ends inside the send function.
        keep = (ticks != 0 and self.service_wait and not _waits_after_send(name) and self._calls == 1
                and not self.in_receive_callback() and getattr(self._local, "run", None) is None)
        self._local.keeps_gil = keep
        return getattr(lib_keeping_gil, name) if keep else super().export(name, ticks)

    def _waits_in_python(self, name):
        # The calling thread reads the bus itself inside the send function until the reply came:
        # Ctrl-C interrupts that read.
        return self.service_wait and not _waits_after_send(name)

    def _armed_hooks(self):
        hooks = self._bus.hooks
        return sum(1 for i in range(self._bus.hookCapacity) if hooks[i].inUse == 1)

    def _service_keeping_gil(self, start, ticks):
        """_service for a call that keeps the interpreter lock, for each request it sends: no other
        thread runs, so the library's wait must end here. It returns once no wait is armed but the
        application's own hooks (the reply came, or other frames aged the wait out); at the
        timeout it moves the tick counter to the wait's limit, as the tick thread would have, so
        that the wait ends with Timeout instead of spinning with the lock held."""
        deadline = time.monotonic() + ticks / self.ticks_per_second
        limit = min(ticks, self.tick_modulus - 1)
        with self._service_state:
            self._servicing += 1
        try:
            with self._rx_lock:
                while self._running:
                    with self._state:
                        own = sum(1 for hook in self._hooks.values() if not hook.fired.is_set())
                    if self._armed_hooks() <= own:
                        return
                    left = deadline - time.monotonic()
                    if left <= 0:
                        break
                    self._receive_one(min(left, self.receive_poll))
            # Only ever forward (the tick thread may have got there first while recv() waited): a
            # step back would count as most of a wrap for every other wait.
            if (self._counter.value - start) % self.tick_modulus < limit:
                self._counter.value = (start + limit) % self.tick_modulus
        finally:
            with self._service_state:
                self._servicing -= 1
                self._service_state.notify_all()

    def _service(self, reply_id, code, ticks):
        """Runs inside the send function of a waiting command, on its thread: receives from the
        bus and feeds the receive entry until the reply (reply_id, code) came, then takes what
        arrived right behind it (the later frames of a multi-frame answer), and returns for the
        library's wait to find the reply. It gives up a tick before the command's timeout, so
        that the library's own timeout decides."""
        deadline = time.monotonic() + max(0.0, (ticks - 1) / self.ticks_per_second)
        awaited = [reply_id, code, False]
        with self._service_state:
            self._servicing += 1
            self._awaited.append(awaited)
        run = getattr(self._local, "run", None)
        try:
            while not awaited[2] and self._running and not getattr(run, "abandoned", False):
                left = deadline - time.monotonic()
                if left <= 0:
                    return
                if not self._rx_lock.acquire(timeout=left):
                    return
                try:
                    if not awaited[2]:
                        self._receive_one(min(left, self.receive_poll))
                    if awaited[2]:
                        for _ in range(64):  # the frames already queued behind the reply
                            if not self._receive_one(0):
                                break
                finally:
                    self._rx_lock.release()
        finally:
            with self._service_state:
                self._servicing -= 1
                self._awaited.remove(awaited)
                self._service_state.notify_all()

    def _receive_one(self, timeout):
        """Receives one message (waiting up to timeout) and delivers it; False when none came."""
        try:
            message = self.can_bus.recv(timeout)
        except can.CanError:
            return False
        if message is None:
            return False
        self._take(message)
        return True

    def _receive_loop(self):
        grace = 0.001
        while self._running:
            with self._service_state:
                if self._servicing:
                    # A command services the bus itself: stay out of its way until it is done and
                    # a moment longer, for the next command of a sequence to begin.
                    self._service_state.wait_for(lambda: not self._servicing or not self._running, 0.5)
                    self._service_state.wait_for(lambda: self._servicing or not self._running, grace)
                    continue
            with self._rx_lock:
                try:
                    message = self.can_bus.recv(self.receive_poll)
                except can.CanError:
                    message = None
                    failed = True
                else:
                    failed = False
                if message is not None and self._running:
                    self._take(message)
            if failed:
                time.sleep(self.receive_poll)  # a bus in error: retry at the polling pace

    def _own(self, message):
        """True for a frame this transport sent, come back to it. python-can marks it is_rx false,
        but its SocketCAN interface marks every frame created on this host so (another process's
        on a vcan, say): a frame counts as the transport's own only when it is also one that it
        sent."""
        if getattr(message, "is_rx", True):
            return False
        key = (message.arbitration_id, message.is_extended_id, bytes(message.data))
        with self._service_state:
            if key in self._sent_recently:
                self._sent_recently.remove(key)
                return True
        return False

    def _take(self, message):
        if self._own(message):
            return
        frame = message_to_frame(message)
        if frame is not None:
            self.received += 1
            self.deliver(frame)
            if self._awaited and frame.len >= 1:
                for awaited in self._awaited:
                    if awaited[0] == frame.id and awaited[1] == frame.data[0]:
                        awaited[2] = True

    def _stop_medium(self):
        self._running = False
        with self._service_state:
            self._service_state.notify_all()
        if self._receiver is not None:
            if self._receiver.is_alive() and self._receiver is not threading.current_thread():
                self._receiver.join()
        else:
            try:
                self.notifier.remove_listener(self._listener)
            except ValueError:
                pass  # the application removed it
            with self._rx_lock:
                pass  # a notifier callback that was already delivering has returned
        if self.close_bus:
            self.can_bus.shutdown()


if can is not None:
    class _NotifierListener(can.Listener):
        """The transport as a listener of the application's can.Notifier."""

        def __init__(self, transport):
            self._transport = transport

        def on_message_received(self, msg):
            if self._transport._running:
                self._transport._take(msg)

        def stop(self):
            pass
