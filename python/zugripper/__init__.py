# SPDX-License-Identifier: Apache-2.0
"""zugripper: drive the Zu electric gripper from Python.

    import zugripper
    with zugripper.VirtualGripper() as device, device.loopback() as bus:   # or CanTransport(can_bus)
        gripper = zugripper.Gripper(bus, device_id=5, timeout=0.1)
        gripper.set_motion_enable(True)
        print(gripper.motion_control(1, 8000).value1, gripper.version())

The core uses the standard library only: ctypes over libZuGripperLib (found through the
environment variable ZUGRIPPER_LIB, next to this package, or on the system's library path). The
raw exports, with their prototypes declared, are zugripper.lib; the ctypes records are in
zugripper.records. CanTransport needs python-can; VirtualGripper needs libzugripper_sim_capi
(ZUGRIPPER_SIM_LIB, next to the package, or on the library path) and SocketCanTransport
libzugripper_socketcan (ZUGRIPPER_SOCKETCAN_LIB, likewise).
"""

from . import errors, records, values
from ._library import lib, missing_exports
from .errors import (Busy, InvalidArgument, Malformed, Refused, SendFailed, Timeout, TransportClosed, WaitInCallback,
                     ZuGripperError, result_name, result_text)
from .gripper import Gripper
from .values import (CalibrationPoint, ForceReport, LogUploadStart, MotionStatus, PidGains, Polynomial, UpgradeFinish,
                     UpgradeStart)
from .listen import ForceReportListener, Listener, StatusListener
from .transfer import (LogDownload, ProgressBar, TransferError, TransferInterrupted, UpgradeResult, download_log,
                       upgrade_firmware)
from .transport import PythonBus, TickSource, Transport

__version__ = "1.1.0"


def library_version():
    """The library's own version text (GetZuCanServoLibVersion)."""
    import ctypes
    buffer = ctypes.create_string_buffer(30)
    lib.GetZuCanServoLibVersion(buffer)
    return buffer.value.decode("ascii", "replace")


def __getattr__(name):
    # The optional parts load their own dependencies only when asked for.
    if name in ("CanTransport", "SocketCanTransport", "CanDevice", "VirtualGripper", "SimTransport", "Faults"):
        if name == "CanTransport":
            from .can_transport import CanTransport
            return CanTransport
        if name == "SocketCanTransport":
            from .socketcan import SocketCanTransport
            return SocketCanTransport
        from . import sim
        return getattr(sim, name)
    raise AttributeError("module 'zugripper' has no attribute %r" % name)


__all__ = ["lib", "records", "errors", "values", "TransportClosed", "WaitInCallback", "missing_exports", "Gripper",
           "Transport", "PythonBus", "TickSource", "CanTransport", "SocketCanTransport", "CanDevice",
           "VirtualGripper", "SimTransport", "Faults", "ZuGripperError", "Timeout", "Refused", "InvalidArgument",
           "Malformed", "SendFailed", "Busy", "result_name", "result_text", "MotionStatus", "ForceReport",
           "PidGains", "CalibrationPoint", "Polynomial", "LogUploadStart", "UpgradeStart", "UpgradeFinish",
           "Listener", "StatusListener", "ForceReportListener", "upgrade_firmware", "download_log", "UpgradeResult",
           "LogDownload", "ProgressBar", "TransferError", "TransferInterrupted", "library_version"]
