# SPDX-License-Identifier: Apache-2.0
"""What the suites share: the virtual gripper behind the in-process loopback, and skip reasons."""

import collections
import contextlib
import threading
import time
import unittest

import zugripper

try:
    import can
    HAVE_CAN = True
except ImportError:
    HAVE_CAN = False
NO_CAN = "python-can is not installed (Debian: apt-get install python3-can)"


def sim_available():
    try:
        zugripper.sim.sim_lib()
        return True
    except ImportError:
        return False


def needs_sim(cls):
    """Skips a TestCase when libzugripper_sim_capi cannot be loaded (ZUGRIPPER_SIM_LIB unset)."""
    import zugripper.sim  # noqa: F401
    if not sim_available():
        return unittest.skip("the virtual gripper's library is not found (set ZUGRIPPER_SIM_LIB)")(cls)
    return cls


@contextlib.contextmanager
def sim_gripper(device_id=5, timeout=0.5, hook_capacity=4, listen_capacity=8, tick_period=0.001, **config):
    """A Gripper on a VirtualGripper behind the loopback; yields (gripper, device, transport)."""
    with zugripper.VirtualGripper(device_id, **config) as device:
        with device.loopback(hook_capacity=hook_capacity, listen_capacity=listen_capacity,
                             tick_period=tick_period) as transport:
            yield zugripper.Gripper(transport, device_id, timeout=timeout), device, transport


def wait_for(predicate, limit=5.0, step=0.005):
    """Polls predicate until it holds or limit seconds passed; returns its last value."""
    end = time.monotonic() + limit
    while True:
        value = predicate()
        if value or time.monotonic() >= end:
            return value
        time.sleep(step)


if HAVE_CAN:
    from zugripper import can_transport

    class AnsweringBus(can.BusABC):
        """A python-can bus whose far end, the virtual gripper, answers inside send(). With replay,
        the answer to a request is taken from the device once and then repeated, so that the far
        end costs no call outside Python (for timing the transport alone)."""

        def __init__(self, device, replay=False):
            super().__init__(channel="answering")
            self.device = device
            self.replay = replay
            self._answers = {}
            self._queue = collections.deque()
            self._ready = threading.Condition()

        def send(self, msg, timeout=None):
            key = (msg.arbitration_id, bytes(msg.data))
            if key not in self._answers or not self.replay:
                frames = self.device.handle_frame(can_transport.message_to_frame(msg))
                self._answers[key] = [can_transport.frame_to_message(frame) for frame in frames]
            with self._ready:
                self._queue.extend(self._answers[key])
                self._ready.notify_all()

        def _recv_internal(self, timeout):
            with self._ready:
                if not self._ready.wait_for(lambda: self._queue, timeout):
                    return None, False
                return self._queue.popleft(), False
