# SPDX-License-Identifier: Apache-2.0
"""Finding libZuGripperLib and declaring the prototype of every export."""

import ctypes
import ctypes.util
import os
import sys
import sysconfig
import threading
from ctypes import POINTER, c_char_p, c_float, c_int32, c_uint8, c_uint16, c_uint32

from .records import (CommMode, ForceReport, HookCallbackFn, ListenCallbackFn, ListenSlot, MotionCommand,
                      MotionStatus, PidGains, SendFrameFn, ServoBus, ServoFrame, TouchCalibrationPoint)

ENV_VAR = "ZUGRIPPER_LIB"


def _file_names(base):
    if sys.platform == "win32":
        return [base + ".dll", "lib" + base + ".dll"]
    if sys.platform == "darwin":
        return ["lib%s.dylib" % base, "lib%s.1.dylib" % base]
    return ["lib%s.so" % base, "lib%s.so.1" % base]


def _recorded_dirs():
    """The library folders `cmake --install` recorded next to the package (_install.py, relative
    to it) that exist: the libraries this package was installed with."""
    here = os.path.dirname(os.path.abspath(__file__))
    try:
        from . import _install
    except ImportError:
        return []
    dirs = [os.path.normpath(os.path.join(here, d)) for d in getattr(_install, "LIBRARY_DIRS", [])]
    return [d for k, d in enumerate(dirs) if d not in dirs[:k] and os.path.isdir(d)]


def _installed_dirs():
    """Library folders where an installation into this interpreter's prefix or /usr/local puts
    the libraries, which the loader's cache may not list yet after an install."""
    dirs = []
    multiarch = sysconfig.get_config_var("MULTIARCH")
    for prefix in (sys.prefix, "/usr/local"):
        if multiarch:
            dirs.append(os.path.join(prefix, "lib", multiarch))
        dirs.append(os.path.join(prefix, "lib"))
    return [d for k, d in enumerate(dirs) if d not in dirs[:k]]


def _files_in(folders, base):
    return [os.path.join(folder, name) for folder in folders for name in _file_names(base)[::-1]
            if os.path.exists(os.path.join(folder, name))]


def candidates(base, env_var, beside=None):
    """Where a library is looked for: the environment variable alone when it is set (a file, or a
    folder holding it); else the folder beside (a companion: where the loaded libZuGripperLib
    is), the package's own folder, the folders the installation that put the package here
    recorded, the system's library path, then the folders an installation into this interpreter's
    prefix puts it in."""
    given = os.environ.get(env_var)
    if given:
        if os.path.isdir(given):
            return [os.path.join(given, name) for name in _file_names(base)]
        return [given]
    here = os.path.dirname(os.path.abspath(__file__))
    found = _files_in([beside], base) if beside else []
    found += [os.path.join(here, name) for name in _file_names(base)]
    found += _files_in(_recorded_dirs(), base)
    system = ctypes.util.find_library(base)
    found += [system] if system else []
    found += _file_names(base)[::-1]  # bare names: the dynamic loader's own search
    found += _files_in(_installed_dirs(), base)
    return found


def load(base, env_var, beside=None):
    errors = []
    for path in candidates(base, env_var, beside):
        if os.sep in path and not os.path.exists(path):
            errors.append("%s: no such file" % path)
            continue
        try:
            return ctypes.CDLL(path)
        except OSError as e:
            errors.append(str(e))
    where = ("%s=%s" % (env_var, os.environ[env_var])) if os.environ.get(env_var) else \
        "set %s to its path, place it next to the package or install it on the library path" % env_var
    raise ImportError("zugripper: cannot load the %s library (%s): %s" % (base, where, "; ".join(errors)))


_u8, _u16, _u32 = c_uint8, c_uint16, c_uint32
_bus, _frame = POINTER(ServoBus), POINTER(ServoFrame)
_pu8, _pu16, _pu32 = POINTER(c_uint8), POINTER(c_uint16), POINTER(c_uint32)

# name: (result type, argument types), in the header's order.
PROTOTYPES = {
    # bus life cycle, receive entry, hooks and listeners
    "ZuGripper_BusInit": (_u8, [_bus, SendFrameFn, _pu16, _u16]),
    "ZuGripper_BusDeInit": (None, [_bus]),
    "GetZuCanServoLibVersion": (_u8, [c_char_p]),
    "ZuCanServoLibRcvMsg": (_u8, [_bus, _frame]),
    "ZuGripper_LibRcvMsg": (_u8, [_bus, _frame]),
    "ZuGripper_AddHook": (c_int32, [_bus, _frame, HookCallbackFn]),
    "ZuGripper_DeleteHook": (c_int32, [_bus, _frame]),
    "ZuGripper_AddListen": (c_int32, [_bus, _frame, ListenCallbackFn]),
    "ZuGripper_DeleteListen": (c_int32, [_bus, _frame]),
    "ZuGripper_GetUpdateInfo": (_u8, [_bus, _u8, POINTER(ListenSlot)]),
    "AsynParse_ZuGripper_Ack": (_u8, [_frame, _pu16]),
    "AsynParse_ZuGripper_GetParam": (_u8, [_frame, _pu16, _pu16]),
    # motion
    "ZuGripper_MotionControl": (_u8, [_bus, _u8, POINTER(MotionCommand), POINTER(MotionStatus), _u16]),
    "AsynParse_ZuGripper_MotionControl": (_u8, [_frame, _pu16, POINTER(MotionStatus)]),
    "ZuGripper_SetMotionEnable": (_u8, [_bus, _u8, _u8, _u16]),
    "ZuGripper_HomeControl": (_u8, [_bus, _u8, _u8, _u16]),
    "ZuGripper_Home_Control": (_u8, [_bus, _u8, _u8, _u16]),
    "ZuGripper_EmergencyBrakeRelease": (_u8, [_bus, _u8, _u8, _u16]),
    "ZuGripper_Stop": (_u8, [_bus, _u8, _u8, _u16]),
    "ZuGripper_ClearFault": (_u8, [_bus, _u8, _u16]),
    "ZuGripper_ExecuteInternalAction": (_u8, [_bus, _u8, _u8, _u16]),
    "ZuGripper_PersistAndApplyGripperSettings": (_u8, [_bus, _u8, _pu16, _u16]),
    "AsynParse_ZuGripper_SetMotionEnable": (_u8, [_frame, _pu16]),
    "AsynParse_ZuGripper_HomeControl": (_u8, [_frame, _pu16]),
    "AsynParse_ZuGripper_EmergencyBrakeRelease": (_u8, [_frame, _pu16]),
    "AsynParse_ZuGripper_ClearFault": (_u8, [_frame, _pu16]),
    "AsynParse_ZuGripper_ExecuteInternalAction": (_u8, [_frame, _pu16]),
    "ZuGripper_SetMotionCurve": (_u8, [_bus, _u8, _u8, _u16]),
    "ZuGripper_GetMotionCurve": (_u8, [_bus, _u8, _pu8, _u16]),
    "ZuGripper_ApplyMotionList": (_u8, [_bus, _u8, _u8, _u8, _u16]),
    "AsynParse_ZuGripper_SetMotionCurve": (_u8, [_frame, _pu16]),
    "AsynParse_ZuGripper_GetMotionCurve": (_u8, [_frame, _pu16, _pu8]),
    "AsynParse_ZuGripper_ApplyMotionList": (_u8, [_frame, _pu16]),
    "ZuGripper_SetMotionForceReport": (_u8, [_bus, _u8, _pu8, POINTER(ForceReport), _u16]),
    "AsynParse_ZuGripper_ForceSensorReport": (_u8, [_frame, _pu16, POINTER(ForceReport)]),
    "ZuGripper_SetControlParam": (_u8, [_bus, _u8, _pu8, _u16]),
    "ZuGripper_Control_Write": (_u8, [_bus, _u8, _u16, _u16]),
    "ZuGripper_GetControlParam": (_u8, [_bus, _u8, _pu8, _u16]),
    "ZuGripper_Control_Read": (_u8, [_bus, _u8, _pu16, _u16]),
    "ZuGripper_Chioce_Read": (_u8, [_bus, _u8, _pu16, _u16]),
    "AsynParse_ZuGripper_SetControlParam": (_u8, [_frame, _pu16]),
    "AsynParse_ZuGripper_GetControlParam": (_u8, [_frame, _pu16, _pu8]),
    # drive
    "ZuGripper_GetMotorPositionPid": (_u8, [_bus, _u8, POINTER(PidGains), _u16]),
    "ZuGripper_GetMotorSpeedPid": (_u8, [_bus, _u8, POINTER(PidGains), _u16]),
    "ZuGripper_GetMotorCurrentPid": (_u8, [_bus, _u8, POINTER(PidGains), _u16]),
    "ZuGripper_SetMotorPositionPid": (_u8, [_bus, _u8, POINTER(PidGains), _u16]),
    "ZuGripper_SetMotorSpeedPid": (_u8, [_bus, _u8, POINTER(PidGains), _u16]),
    "ZuGripper_SetMotorCurrentPid": (_u8, [_bus, _u8, POINTER(PidGains), _u16]),
    "AsynParse_ZuGripper_GetMotorPositionPid": (_u8, [_frame, _pu16, POINTER(PidGains)]),
    "AsynParse_ZuGripper_GetMotorSpeedPid": (_u8, [_frame, _pu16, POINTER(PidGains)]),
    "AsynParse_ZuGripper_GetMotorCurrentPid": (_u8, [_frame, _pu16, POINTER(PidGains)]),
    "AsynParse_ZuGripper_SetMotorPositionPid": (_u8, [_frame, _pu16]),
    "AsynParse_ZuGripper_SetMotorSpeedPid": (_u8, [_frame, _pu16]),
    "AsynParse_ZuGripper_SetMotorCurrentPid": (_u8, [_frame, _pu16]),
    "ZuGripper_GetProtectionCfg": (_u8, [_bus, _u8, _pu16, _u16]),
    "ZuGripper_Read_Protoctl": (_u8, [_bus, _u8, _u16]),
    "ZuGripper_SetProtectionCfg": (_u8, [_bus, _u8, _u16, _u16]),
    "ZuGripper_Set_Protoctl": (_u8, [_bus, _u8, _u16]),
    "ZuGripper_SetPureCurrentControl": (_u8, [_bus, _u8, _u16, _u16]),
    "AsynParse_ZuGripper_GetProtectionCfg": (_u8, [_frame, _pu16, _pu16]),
    "AsynParse_ZuGripper_SetProtectionCfg": (_u8, [_frame, _pu16]),
    "AsynParse_ZuGripper_SetPureCurrentControl": (_u8, [_frame, _pu16]),
    "ZuGripper_GetIqCurrent": (_u8, [_bus, _u8, _pu16, _u16]),
    "ZuGripper_GetEncoderNow": (_u8, [_bus, _u8, _pu16, _u16]),
    "ZuGripper_GetStroke": (_u8, [_bus, _u8, _pu16, _u16]),
    "ZuGripper_GetEncoderLimit": (_u8, [_bus, _u8, _pu16, _u16]),
    "ZuGripper_GetStroke_Limit": (_u8, [_bus, _u8, _pu16, _u16]),
    "ZuGripper_GetEncoderRated": (_u8, [_bus, _u8, _pu16, _u16]),
    "ZuGripperReadEncoderValue": (_u8, [_bus, _u8, _pu16, _u16]),
    "ZuGripper_SetEncoderRated": (_u8, [_bus, _u8, _u16, _u16]),
    "AsynParse_ZuGripper_GetIqCurrent": (_u8, [_frame, _pu16, _pu16]),
    "AsynParse_ZuGripper_GetEncoderNow": (_u8, [_frame, _pu16, _pu16]),
    "AsynParse_ZuGripper_GetEncoderLimit": (_u8, [_frame, _pu16, _pu16]),
    "AsynParse_ZuGripper_GetEncoderRated": (_u8, [_frame, _pu16, _pu16]),
    "AsynParse_ZuGripper_SetEncoderRated": (_u8, [_frame, _pu16]),
    "ZuGripper_SetCommMode": (_u8, [_bus, _u8, POINTER(CommMode), _u16]),
    "ZuGripper_GetCommMode": (_u8, [_bus, _u8, POINTER(CommMode), _u16]),
    "AsynParse_ZuGripper_SetCommMode": (_u8, [_frame, _pu16]),
    "AsynParse_ZuGripper_GetCommMode": (_u8, [_frame, _pu16, POINTER(CommMode)]),
    # calibration
    "ZuGripper_CalibrateTouchSensor": (_u8, [_bus, _u8, _u16]),
    "ZuGripper_GetTouchCalibrationAdc": (_u8, [_bus, _u8, _pu16, _u16]),
    "ZuGripper_GetCalibrationPointSegment1": (_u8, [_bus, _u8, POINTER(TouchCalibrationPoint), _u16]),
    "ZuGripper_GetCalibrationPointSegment2": (_u8, [_bus, _u8, POINTER(TouchCalibrationPoint), _u16]),
    "ZuGripper_SetCalibrationPoint": (_u8, [_bus, _u8, POINTER(TouchCalibrationPoint), _u16]),
    "AsynParse_ZuGripper_CalibrateTouchSensor": (_u8, [_frame, _pu16]),
    "AsynParse_ZuGripper_GetTouchCalibrationAdc": (_u8, [_frame, _pu16, _pu16]),
    "AsynParse_ZuGripper_GetCalibrationPointSegment1": (_u8, [_frame, _pu16, POINTER(TouchCalibrationPoint)]),
    "AsynParse_ZuGripper_GetCalibrationPointSegment2": (_u8, [_frame, _pu16, POINTER(TouchCalibrationPoint)]),
    "AsynParse_ZuGripper_SetCalibrationPoint": (_u8, [_frame, _pu16]),
    "ZuGripper_SetCalibrationPolynomial": (_u8, [_bus, _u8, _u8, _u8, c_float, _u8, _u16]),
    "ZuGripper_GetCalibrationPolynomial": (_u8, [_bus, _u8, _u8, _pu8, POINTER(c_float), _pu8, _u16]),
    "AsynParse_ZuGripper_SetCalibrationPolynomial": (_u8, [_frame, _pu16]),
    "AsynParse_ZuGripper_GetCalibrationPolynomial": (_u8, [_frame, _pu16, _pu8, POINTER(c_float), _pu8]),
    # maintenance
    "ZuFunc_GetVersion": (_u8, [_bus, _u8, _pu8, _u16]),
    "AsynParse_ZuGripper_GetVersion": (_u8, [_frame, _pu16, _pu8]),
    "ZuFunc_GetSNCode": (_u8, [_bus, _u8, _pu8, _u16]),
    "ZuFunc_SetSNCode": (_u8, [_bus, _u8, _pu8, _u16]),
    "ZuFunc_ReadMotorinformation": (_u8, [_bus, _u8, POINTER(MotionStatus), _u16]),
    "AsynParse_ZuGripper_GetInfo": (_u8, [_frame, _pu16, POINTER(MotionStatus)]),
    "ZuFunc_Reset": (_u8, [_bus, _u8, _u16]),
    "ZuFunc_LogSetEnable": (_u8, [_bus, _u8, _u8, _u8, _u16]),
    "ZuFunc_StartLogUpload": (_u8, [_bus, _u8, _u32, _pu8, _pu32, _pu8, _u16]),
    "ZuFunc_ReadLogData": (_u8, [_bus, _u8, _u32, _pu8, _u8, _u16]),
    "ZuFunc_StopLogUpload": (_u8, [_bus, _u8, _pu32, _u16]),
    "ZuFunc_ClearLogData": (_u8, [_bus, _u8, _u16]),
    "ZuFunc_StartUpgrade": (_u8, [_bus, _u8, _u32, _pu16, _pu8, _pu8, _u16]),
    "ZuFunc_WriteUpgradeData": (_u8, [_bus, _u8, _u32, _pu8, _u8, _pu32, _u16]),
    "ZuFunc_FinishUpgrade": (_u8, [_bus, _u16, _pu32, _pu32, _u16]),
    "ZuParam_Recover": (_u8, [_bus, _u8, _pu32, _u16]),
    "ZuParam_SetCanFDBaudRate": (_u8, [_bus, _u8, _u32, _u32, _u16]),
    "ZuParam_SetID": (_u8, [_bus, _u8, _u8, _pu32, _u16]),
    "ZuParam_SetRS485BaudRate": (_u8, [_bus, _u8, _u32, _u16]),
    "ZuParam_SetUpateRate": (_u8, [_bus, _u8, _u16, _pu8, _u16]),
}


def declare(cdll, prototypes):
    """Sets restype and argtypes of every function the library has; returns the names it lacks."""
    missing = []
    for name, (restype, argtypes) in prototypes.items():
        try:
            function = getattr(cdll, name)
        except AttributeError:
            missing.append(name)
            continue
        function.restype = restype
        function.argtypes = argtypes
    return missing


class Companion:
    """A library that builds on libZuGripperLib (and shares its loaded copy), loaded and declared
    on the first call, from any thread; the call returns it. what names it in the error."""

    def __init__(self, base, env_var, prototypes, what):
        self._base, self._env_var, self._prototypes, self._what = base, env_var, prototypes, what
        self._cdll = None
        self._lock = threading.Lock()

    def __call__(self):
        with self._lock:
            if self._cdll is None:
                loaded = load(self._base, self._env_var, _loaded_folder())
                missing = declare(loaded, self._prototypes)
                if missing:
                    raise ImportError("zugripper: %s lacks %s" % (self._what, ", ".join(missing)))
                self._cdll = loaded
            return self._cdll


def _loaded_folder():
    """The folder libZuGripperLib was loaded from, where its companions are looked for first (a
    build tree links them there, a wheel or an install puts them there)."""
    return os.path.dirname(os.path.abspath(lib._name)) if os.sep in lib._name else None


lib = load("ZuGripperLib", ENV_VAR)
missing_exports = declare(lib, PROTOTYPES)
# The same library through calls that keep the interpreter lock: for a transport whose send
# function services the bus itself, so that an exchange never waits for the lock's next turn.
lib_keeping_gil = ctypes.PyDLL(lib._name, handle=lib._handle)
declare(lib_keeping_gil, PROTOTYPES)
