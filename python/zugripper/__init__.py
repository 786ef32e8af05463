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
zugripper.records. CanTransport needs python-can; VirtualGripper needs libzugripper_sim_capi and
SocketCanTransport libzugripper_socketcan, found beside libZuGripperLib (or through
ZUGRIPPER_SIM_LIB, ZUGRIPPER_SOCKETCAN_LIB). zugripper.aio drives grippers from asyncio.
"""

import typing as _typing

from . import errors, records, values
from ._library import lib, missing_exports
from .errors import (Busy, InvalidArgument, Malformed, MotionError, MotionRefused, Refused, SendFailed, Timeout,
                     TransportClosed, WaitInCallback, ZuGripperError, result_name, result_text)
from .gripper import Gripper
from .values import (CalibrationPoint, ForceReport, LogUploadStart, MotionState, MotionStatus, PidGains, Polynomial,
                     StatusFlag, UpgradeFinish, UpgradeStart)
from .listen import ForceReportListener, Listener, StatusListener
from .transfer import (LogDownload, ProgressBar, TransferError, TransferInterrupted, UpgradeResult, download_log,
                       upgrade_firmware)
from .transport import PythonBus, TickSource, Transport

if _typing.TYPE_CHECKING:
    # Loaded on first use at run time (below); a type checker sees them as they are.
    from .can_transport import CanTransport
    from .sim import CanDevice, Faults, SimTransport, VirtualGripper
    from .socketcan import SocketCanTransport
    from . import aio

__version__ = "1.1.0"


def library_version() -> str:
    """The library's own version text (GetZuCanServoLibVersion), e.g. "ZuCanServoLib-2026.09.09"."""
    import ctypes
    buffer = ctypes.create_string_buffer(30)
    lib.GetZuCanServoLibVersion(buffer)
    return buffer.value.decode("ascii", "replace")


# The optional parts load their own dependencies (python-can, the virtual gripper's library, the
# SocketCAN transport's library) only when asked for: the module each name comes from.
# zugripper.aio (asyncio) is loaded on first use too.
_LAZY = {"CanTransport": "can_transport", "SocketCanTransport": "socketcan", "CanDevice": "sim",
         "VirtualGripper": "sim", "SimTransport": "sim", "Faults": "sim", "aio": "aio"}

if not _typing.TYPE_CHECKING:
    def __getattr__(name):
        if name in _LAZY:
            import importlib
            module = importlib.import_module("." + _LAZY[name], __name__)
            return module if name == _LAZY[name] else getattr(module, name)
        raise AttributeError("module 'zugripper' has no attribute %r" % name)


def __dir__() -> _typing.List[str]:
    return sorted(set(globals()) | set(_LAZY))


__all__ = ["lib", "records", "errors", "values", "TransportClosed", "WaitInCallback", "missing_exports", "Gripper",
           "Transport", "PythonBus", "TickSource", "CanTransport", "SocketCanTransport", "CanDevice",
           "VirtualGripper", "SimTransport", "Faults", "ZuGripperError", "Timeout", "Refused", "InvalidArgument",
           "Malformed", "SendFailed", "Busy", "MotionError", "MotionRefused", "result_name", "result_text", "MotionState",
           "StatusFlag", "MotionStatus", "ForceReport", "PidGains", "CalibrationPoint", "Polynomial", "LogUploadStart",
           "UpgradeStart", "UpgradeFinish", "Listener", "StatusListener", "ForceReportListener", "upgrade_firmware",
           "download_log", "UpgradeResult", "LogDownload", "ProgressBar", "TransferError", "TransferInterrupted",
           "library_version"]
