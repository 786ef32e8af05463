"""A transport over python-can: any can.BusABC, CAN FD with bit-rate switch.

    import can, zugripper
    with zugripper.CanTransport(can.Bus(interface="socketcan", channel="can0", fd=True)) as t:
        print(zugripper.Gripper(t, device_id=5).encoder_now())

A receive thread hands every frame the bus delivers to the library's receive entry; a TickSource
advances the library's tick counter (1000 ticks per second unless told otherwise).
"""

import threading
import time

from .records import FRAME_DATA_SIZE, ServoFrame
from .transport import DEFAULT_TICK_MODULUS, DEFAULT_TICK_RATE, PythonBus

try:
    import can
except ImportError:  # the core package works without python-can; only this transport needs it
    can = None

# Data lengths a CAN FD frame can carry; a frame of another length is padded with zeros to the next.
FD_LENGTHS = (0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64)
CLASSIC_MAX = 8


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
    return can.Message(arbitration_id=frame.id, is_extended_id=frame.id > 0x7FF, data=data, is_fd=fd,
                       bitrate_switch=fd and bitrate_switch)


def message_to_frame(message):
    """The ServoFrame for a received can.Message, or None for error and remote frames."""
    if message.is_error_frame or message.is_remote_frame:
        return None
    data = bytes(message.data)[:FRAME_DATA_SIZE]
    return ServoFrame.make(message.arbitration_id, data)


class CanTransport(PythonBus):
    """The library on a python-can bus.

    bus: an open can.BusABC (the transport does not close it unless close_bus is true).
    fd, bitrate_switch: how requests go out; classic CAN (fd=False) cannot carry requests of more
    than 8 bytes, and sending one fails with SendFailed.
    tick_rate: ticks per second of the library's counter; timeouts are converted with it.
    send_timeout: seconds bus.send may block for a full transmit queue.
    follow_up_wait: how long a later frame of a multi-frame answer waits for the command to arm
    its wait for it (see PythonBus.deliver).
    """

    def __init__(self, bus, *, fd=True, bitrate_switch=True, hook_capacity=4, listen_capacity=8,
                 tick_rate=DEFAULT_TICK_RATE, tick_modulus=DEFAULT_TICK_MODULUS, send_timeout=0.1,
                 close_bus=False, receive_poll=0.05, follow_up_wait=0.05):
        if can is None:
            raise ImportError("zugripper.CanTransport needs python-can (Debian: python3-can)")
        self.can_bus = bus
        self.fd = fd
        self.bitrate_switch = bitrate_switch
        self.send_timeout = send_timeout
        self.close_bus = close_bus
        self.receive_poll = receive_poll
        self.frame_lengths = FD_LENGTHS if fd else tuple(range(CLASSIC_MAX + 1))
        self.sent = 0
        self.received = 0
        super().__init__(self._transmit, hook_capacity=hook_capacity, listen_capacity=listen_capacity,
                         tick_rate=tick_rate, tick_modulus=tick_modulus, follow_up_wait=follow_up_wait)
        self._running = True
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
            frame = message_to_frame(message)
            if frame is not None:
                self.received += 1
                self.deliver(frame)

    def _stop_medium(self):
        self._running = False
        if self._receiver.is_alive():
            self._receiver.join()
        if self.close_bus:
            self.can_bus.shutdown()
