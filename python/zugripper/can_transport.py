"""A transport over python-can: any can.BusABC, CAN FD with bit-rate switch.

    import can, zugripper
    with zugripper.CanTransport(can.Bus(interface="socketcan", channel="can0", fd=True)) as t:
        print(zugripper.Gripper(t, device_id=5).encoder_now())

A receive thread hands every frame the bus delivers to the library's receive entry (or, with
notifier=, the application's own can.Notifier does); a TickSource advances the library's tick
counter (1000 ticks per second unless told otherwise).

The bus is shared with other nodes: frames this host sent itself (python-can's is_rx false, as
receive_own_messages gives them) are not replies; a 29-bit frame keeps its extended flag in the
ServoFrame's identifier (0x80000000 | id, as SocketCAN writes it), so it never equals an 11-bit reply
identifier; and unless told otherwise the bus is given a filter admitting only the reply
identifiers 0x100..0x1FF, which python-can hands to the kernel where the interface has one.
"""

import threading
import time
from typing import Optional

from .records import FRAME_DATA_SIZE, ServoFrame
from .transport import DEFAULT_TICK_MODULUS, DEFAULT_TICK_RATE, PythonBus

try:
    import can
except ImportError:  # the core package works without python-can; only this transport needs it
    can = None

# Data lengths a CAN FD frame can carry; a frame of another length is padded with zeros to the next.
FD_LENGTHS = (0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64)
CLASSIC_MAX = 8
# A ServoFrame identifier with this bit set is a 29-bit one (SocketCAN's CAN_EFF_FLAG).
EXTENDED_FLAG = 0x80000000
EXTENDED_MASK = 0x1FFFFFFF
# The identifiers replies and status frames come from: 0x100 + device identifier, 11-bit.
REPLY_FILTER = [{"can_id": 0x100, "can_mask": 0x700, "extended": False}]


def fd_length(n):
    for length in FD_LENGTHS:
        if length >= n:
            return length
    raise ValueError("a CAN FD frame carries at most 64 bytes")


def frame_to_message(frame, fd=True, bitrate_switch=True):
    """The can.Message for a ServoFrame (padded to a CAN FD length), or None when classic CAN
    cannot carry it."""
    data = frame.payload()
    if fd:
        data = data + bytes(fd_length(len(data)) - len(data))
    elif len(data) > CLASSIC_MAX:
        return None
    extended = bool(frame.id & EXTENDED_FLAG) or frame.id > 0x7FF
    return can.Message(arbitration_id=frame.id & EXTENDED_MASK, is_extended_id=extended, data=data, is_fd=fd,
                       bitrate_switch=fd and bitrate_switch)


def message_to_frame(message):
    """The ServoFrame for a received can.Message, or None for error and remote frames and for
    frames this host sent itself (is_rx false). A 29-bit identifier keeps its flag (EXTENDED_FLAG)."""
    if message.is_error_frame or message.is_remote_frame or not getattr(message, "is_rx", True):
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
    follow_up_wait: how long a later frame of a multi-frame answer waits for the command to arm
    its wait for it (see PythonBus.deliver).
    notifier: a can.Notifier of this bus that the application runs (to log or print the bus, say):
    the transport then takes its frames from the notifier as one more of its listeners instead of
    reading the bus itself, so both see every frame. Without it the transport must be the only
    reader of the bus.
    receive_filter: True (the default without a notifier) gives the bus a filter admitting only the
    reply identifiers, in the kernel where python-can offers one; False leaves the bus's filters
    alone (the default with a notifier, whose other listeners may want everything).
    """

    def __init__(self, bus, *, fd=True, bitrate_switch=True, hook_capacity=4, listen_capacity=8,
                 tick_rate=DEFAULT_TICK_RATE, tick_modulus=DEFAULT_TICK_MODULUS, send_timeout=0.1,
                 close_bus=False, receive_poll=0.05, follow_up_wait=0.05, notifier=None,
                 receive_filter: Optional[bool] = None):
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
        super().__init__(self._transmit, hook_capacity=hook_capacity, listen_capacity=listen_capacity,
                         tick_rate=tick_rate, tick_modulus=tick_modulus, follow_up_wait=follow_up_wait)
        if receive_filter is None:
            receive_filter = notifier is None
        if receive_filter:
            bus.set_filters(REPLY_FILTER)
        self._running = True
        self._receiver = None
        if notifier is not None:
            self._listener = _NotifierListener(self)
            notifier.add_listener(self._listener)
        else:
            self._receiver = threading.Thread(target=self._receive_loop, name="zugripper-can-receive", daemon=True)
            self._receiver.start()

    def _transmit(self, frame):
        message = frame_to_message(frame, self.fd, self.bitrate_switch)
        if message is None:
            return False
        try:
            self.can_bus.send(message, timeout=self.send_timeout)
        except can.CanError:
            return False
        self.sent += 1
        return True

    def _receive_loop(self):
        while self._running:
            try:
                message = self.can_bus.recv(self.receive_poll)
            except can.CanError:
                time.sleep(self.receive_poll)  # a bus in error: retry at the polling pace
                continue
            if message is None or not self._running:
                continue
            self._take(message)

    def _take(self, message):
        frame = message_to_frame(message)
        if frame is not None:
            self.received += 1
            self.deliver(frame)

    def _stop_medium(self):
        self._running = False
        if self._receiver is not None:
            if self._receiver.is_alive():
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
