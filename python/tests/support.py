"""What the suites share: the virtual gripper behind the in-process loopback, and skip reasons."""

import contextlib
import time
import unittest

import zugripper

try:
    import can  # noqa: F401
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
