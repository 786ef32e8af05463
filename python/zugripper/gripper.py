# SPDX-License-Identifier: Apache-2.0
"""The Gripper class: one method per command export, checked arguments, named results, timeouts in
seconds, and exceptions instead of result codes.

Every command waits for its reply within its timeout (the Gripper's default, or the call's own)
and returns what the reply carried. timeout=0 sends the request and returns None at once (send
only): the type hints say so through an overload per command, so that a type checker sees the
value type for a waiting call and None for timeout=0.
"""

import math
import struct
import time
from ctypes import byref, c_float, c_uint8, c_uint16, c_uint32
from typing import Any, Callable, Literal, Optional, Tuple, Union, overload

from . import _check, errors, records
from ._library import lib
from .listen import ForceReportListener, StatusListener
from .transport import STATUS_CODE, Transport
from .values import (CalibrationPoint, ForceReport, LogUploadStart, MotionState, MotionStatus, PidGains, Polynomial,
                     UpgradeFinish, UpgradeStart)

SERIAL_SIZE = 36
VERSION_SIZE = 64
LOG_READ_MAX = 4
UPGRADE_CHUNK_MAX = 60   # chunk bytes one upgrade data frame carries (64 less code and position)
NO_POSITION = 0xFFFFFF   # the position a device answers for an upgrade chunk it did not take
MODE_QUERY, MODE_MOVE = 0, 1   # byte0 of the motion command: report the status, or move
FOLLOW_PERIOD = 0.02     # seconds between the status queries that follow a motion
DEFAULT_WAIT_LIMIT = 20.0

# A send-only call: timeout=0.
SendOnly = Literal[0]

_UNSIGNED_MAX = {c_uint8: 0xFF, c_uint16: 0xFFFF, c_uint32: 0xFFFFFFFF}


def _check_fits(value: object, ctype: Any, what: str, command: str) -> None:
    """Raises ValueError when an integer does not fit the unsigned C type it is passed as."""
    limit = _UNSIGNED_MAX.get(ctype)
    if limit is not None and isinstance(value, int) and not 0 <= value <= limit:
        raise ValueError("%s: %s is %d, outside 0..%d" % (command, what, value, limit))


def motion_problem(status: MotionStatus, device_id: int, what: str) -> Optional[errors.MotionError]:
    """The MotionError a status shows for a motion that cannot be carried out (a fault pending or
    the fault state, the brake engaged, motion disabled), or None; the tool's checks and words."""
    device = "device %d" % device_id
    if status.fault_pending or status.state == MotionState.FAULT:
        return errors.MotionError("fault", status, what, "%s: %s reports fault 0x%02X%s; clear it with clear_fault()" % (
            what, device, status.fault, " (target outside the stroke)" if status.fault == 0x02 else ""))
    if status.state == MotionState.BRAKED:
        return errors.MotionError("braked", status, what, "%s: %s has its brake engaged; release it with "
                                  "emergency_brake_release()" % (what, device))
    if not status.enabled:
        return errors.MotionError("disabled", status, what, "%s: %s has motion disabled; enable it first with "
                                  "set_motion_enable(True)" % (what, device))
    return None


class Gripper:
    """One device on a transport (VirtualGripper.loopback(), CanTransport, SocketCanTransport, or
    any Transport).

    timeout: default wait for a reply, in seconds (more than 0); each method takes its own timeout
    too, where 0 sends the request and returns None at once without waiting (send only).
    Every failure raises a ZuGripperError subclass carrying the result code.
    """

    def __init__(self, transport: Transport, device_id: int = 5, timeout: float = 0.1) -> None:
        if not isinstance(transport, Transport):
            raise TypeError("transport must be a zugripper Transport, not %s" % type(transport).__name__)
        self.transport = transport
        self.device_id = device_id
        self.timeout = timeout

    def __repr__(self) -> str:
        return "<zugripper.Gripper device %d on %s, timeout %g s>" % (self.device_id, type(self.transport).__name__,
                                                                      self.timeout)

    @property
    def device_id(self) -> int:
        """The device identifier requests go to (0..255); replies come from 0x100 + it."""
        return self._device_id

    @device_id.setter
    def device_id(self, value: int) -> None:
        self._device_id = _check.u8(value, "device_id")

    @property
    def timeout(self) -> float:
        """Default wait for a reply in seconds, more than 0: a call that gives no timeout waits
        for its reply (send only is a call's own timeout=0)."""
        return self._timeout

    @timeout.setter
    def timeout(self, value: float) -> None:
        if self.transport.seconds_to_ticks(value) == 0:
            raise ValueError("the default timeout must be more than 0 s (send only is a call's own timeout=0)")
        self._timeout = value

    # -- plumbing

    def ticks(self, timeout: Optional[float]) -> int:
        """The wait in ticks of the transport's counter for a call's timeout (None: the default)."""
        return self.transport.seconds_to_ticks(self.timeout if timeout is None else timeout)

    def _run(self, name, *args, timeout=None, details=None, device_id=None):
        """Runs one export: (bus, device, *args, ticks). Returns False for send only, True when the
        outputs were written; raises for any other result. details() builds what the device
        delivered with a refusal. The transport's run() serialises what the protocol cannot tell
        apart, waits for a free slot and lets Ctrl-C through; a motion this call started is
        stopped before a KeyboardInterrupt goes on."""
        ticks = self.ticks(timeout)
        export = getattr(lib, name)
        device = self.device_id if device_id is None else device_id
        # ctypes keeps only the low bits of an integer that overflows its parameter: device 261
        # would quietly become device 5 and a word of 70000 another word, so nothing out of range
        # is sent at all. The methods check their arguments by name; this is the last guard.
        for position, (value, ctype) in enumerate(zip((device, *args), export.argtypes[1:])):
            _check_fits(value, ctype, "device_id" if position == 0 else "argument %d" % position, name)
        try:
            code = self.transport.run(name, device, args, ticks)
        except KeyboardInterrupt as interrupt:
            if _starts_motion(name, args):
                self._stop_after_interrupt(interrupt)
            raise
        if code != errors.OK:
            if self.transport.closed:
                raise errors.TransportClosed(name)
            raise errors.error_for(code, name, details() if details and code == errors.REFUSED else None)
        return ticks != 0

    def _stop_after_interrupt(self, interrupt: BaseException) -> None:
        """Stops a motion whose starting call was interrupted, as the tool does, and says on the
        exception how the device took it. A second Ctrl-C meanwhile goes on at once."""
        said = self._stop_quietly()
        errors.log.warning("zugripper: interrupted: %s", said)
        if hasattr(interrupt, "add_note"):
            interrupt.add_note("zugripper: interrupted: " + said)

    def _read16(self, name: str, timeout: Optional[float]) -> Optional[int]:
        out = c_uint16()
        return out.value if self._run(name, byref(out), timeout=timeout) else None

    # -- motion (0xCF)

    @overload
    def motion_control(self, byte0: int, word1: int = ..., word2: int = ..., word3: int = ..., *,
                       timeout: SendOnly) -> None: ...
    @overload
    def motion_control(self, byte0: int, word1: int = ..., word2: int = ..., word3: int = ..., *,
                       timeout: Optional[float] = None) -> MotionStatus: ...

    def motion_control(self, byte0: int, word1: int = 0, word2: int = 0, word3: int = 0, *,
                       timeout: Optional[float] = None) -> Optional[MotionStatus]:
        """0xCF (ZuGripper_MotionControl): sends the motion command (byte0, three 16-bit words) and
        returns the status reply. The device reads byte0 as the mode (0 query, 1 move) and the
        words as target position, speed and force limit; move() and status() say so by name."""
        command = records.MotionCommand(_check.u8(byte0, "byte0"), _check.u16(word1, "word1"),
                                        _check.u16(word2, "word2"), _check.u16(word3, "word3"))
        status = records.MotionStatus()
        if self._run("ZuGripper_MotionControl", byref(command), byref(status), timeout=timeout):
            return MotionStatus.from_c(status)
        return None

    def status(self, *, timeout: Optional[float] = None) -> MotionStatus:
        """0xCF with mode 0 (query): the device's motion status; nothing moves."""
        return self.motion_control(MODE_QUERY, timeout=self._waiting(timeout, "status"))

    def move(self, position: int, speed: int = 0, force: int = 0, *, wait: bool = False,
             wait_limit: float = DEFAULT_WAIT_LIMIT, timeout: Optional[float] = None) -> MotionStatus:
        """0xCF with mode 1: moves the fingers to position (encoder counts, 0 fully open) at speed
        with a force limit (0: the device's defaults) and returns the device's status.

        Raises MotionError when the reply shows that the device does not carry the move out
        (motion disabled, brake engaged, a fault pending, as a target outside the stroke raises).
        With wait, follows the motion by querying the status until it ends and returns the last
        status; MotionError when it ends in a fault, and (reason "timeout") when it outlasts
        wait_limit seconds: the motion is then stopped (0xCC 0) first, as it is when the wait is
        interrupted (KeyboardInterrupt, or any exception) before it propagates."""
        position = _check.u16(position, "position")
        speed, force = _check.u16(speed, "speed"), _check.u16(force, "force")
        limit = _check.real(wait_limit, "wait_limit", 0.0, 3600.0)
        what = "moving to position %d" % position
        started = self.motion_control(MODE_MOVE, position, speed, force, timeout=self._waiting(timeout, "move"))
        problem = motion_problem(started, self.device_id, what)
        if problem is not None:
            raise problem
        return self._follow(what, limit, timeout) if wait else started

    @overload
    def home(self, value: int = ..., *, wait: Literal[False] = ..., wait_limit: float = ...,
             timeout: Optional[float] = None) -> None: ...
    @overload
    def home(self, value: int = ..., *, wait: Literal[True], wait_limit: float = ...,
             timeout: Optional[float] = None) -> MotionStatus: ...

    def home(self, value: int = 0, *, wait: bool = False, wait_limit: float = DEFAULT_WAIT_LIMIT,
             timeout: Optional[float] = None) -> Optional[MotionStatus]:
        """0xC9 {value} (ZuGripper_HomeControl): starts the homing run; strict reply.

        A refusal raises MotionRefused (a MotionError and a Refused) when the device's status
        tells why (disabled, braked, fault), else Refused. With wait, follows the homing as move() follows a motion and returns the
        last status (status.homed tells whether the device reports itself homed)."""
        value = _check.u8(value, "value")
        limit = _check.real(wait_limit, "wait_limit", 0.0, 3600.0)
        if wait:
            timeout = self._waiting(timeout, "home")
        try:
            self._run("ZuGripper_HomeControl", value, timeout=timeout)
        except errors.Refused as refused:
            # A device refuses homing while motion is blocked: its status says why, as for a move.
            try:
                problem = motion_problem(self.status(timeout=timeout), self.device_id, "homing")
            except errors.ZuGripperError:
                raise refused from None
            if problem is not None:
                raise errors.MotionRefused(problem.reason, problem.status, "ZuGripper_HomeControl", str(problem),
                                           errors.REFUSED) from refused
            raise
        return self._follow("homing", limit, timeout) if wait else None

    def _waiting(self, timeout: Optional[float], what: str) -> Optional[float]:
        """timeout, refused when it is send only: what needs the reply."""
        if timeout is not None and self.transport.seconds_to_ticks(timeout) == 0:
            raise ValueError("%s needs the device's reply: timeout must be more than 0" % what)
        return timeout

    def _follow(self, what: str, limit: float, timeout: Optional[float]) -> MotionStatus:
        """Queries the status until the motion ends; stops it when it outlasts limit seconds or
        the wait is interrupted."""
        deadline = time.monotonic() + limit
        last: Optional[MotionStatus] = None
        try:
            while True:
                last = self.status(timeout=timeout)
                if not last.in_motion:
                    problem = motion_problem(last, self.device_id, what)
                    if problem is not None:
                        raise problem
                    return last
                if time.monotonic() > deadline:
                    raise errors.MotionError("timeout", last, what, "%s: the motion did not end within %g s; %s; "
                                             "last status: %s" % (what, limit, self._stop_quietly(), last))
                time.sleep(FOLLOW_PERIOD)
        except errors.MotionError:
            raise
        except BaseException as e:
            # The caller asked to wait for this motion: whatever ends the wait stops it too.
            note = "%s; last status: %s" % (self._stop_quietly(), last) if last else self._stop_quietly()
            if hasattr(e, "add_note"):
                e.add_note("zugripper: %s interrupted: %s" % (what, note))
            errors.log.warning("zugripper: %s interrupted: %s", what, note)
            raise

    def _stop_quietly(self) -> str:
        """Sends stop (0xCC 0) and says how the device took it."""
        try:
            self.stop(timeout=self.timeout)
            return "sent stop (0xCC 0), which device %d confirmed" % self.device_id
        except errors.ZuGripperError as e:
            return "stop (0xCC 0) was not confirmed (%s): stop the device" % e

    # -- gripper actions

    def set_motion_enable(self, value: int, *, timeout: Optional[float] = None) -> None:
        """0xC0 {value} (ZuGripper_SetMotionEnable): enables (True, 1) or disables (False, 0)
        motion; strict reply."""
        self._run("ZuGripper_SetMotionEnable", _check.flag(value, "value"), timeout=timeout)

    def home_default(self, *, timeout: Optional[float] = None) -> None:
        """0xC9 {0} (ZuGripper_Home_Control): starts homing with value 0; strict reply."""
        self._run("ZuGripper_Home_Control", 0, timeout=timeout)

    def emergency_brake_release(self, value: int, *, timeout: Optional[float] = None) -> None:
        """0xCC {value} (ZuGripper_EmergencyBrakeRelease): releases the emergency brake; strict
        reply."""
        self._run("ZuGripper_EmergencyBrakeRelease", _check.u8(value, "value"), timeout=timeout)

    def stop(self, value: int = 0, *, timeout: Optional[float] = None) -> None:
        """0xCC {value} (ZuGripper_Stop): stops the motion (the brake frame); flag-only reply."""
        self._run("ZuGripper_Stop", _check.u8(value, "value"), timeout=timeout)

    def clear_fault(self, *, timeout: Optional[float] = None) -> None:
        """0xA7 (ZuGripper_ClearFault): clears a pending fault; flag-only reply."""
        self._run("ZuGripper_ClearFault", timeout=timeout)

    def execute_internal_action(self, *, timeout: Optional[float] = None) -> None:
        """0xBF (ZuGripper_ExecuteInternalAction): runs the device's internal action; strict reply."""
        self._run("ZuGripper_ExecuteInternalAction", 0, timeout=timeout)

    @overload
    def persist_and_apply_settings(self, *, timeout: SendOnly) -> None: ...
    @overload
    def persist_and_apply_settings(self, *, timeout: Optional[float] = None) -> int: ...

    def persist_and_apply_settings(self, *, timeout: Optional[float] = None) -> Optional[int]:
        """0xBF (ZuGripper_PersistAndApplyGripperSettings): stores and applies the present settings;
        the reply is not tested: returns data[1] | data[2] << 8."""
        return self._read16("ZuGripper_PersistAndApplyGripperSettings", timeout)

    # -- motion curves and lists

    def set_motion_curve(self, curve: int, *, timeout: Optional[float] = None) -> None:
        """0xCD {curve} (ZuGripper_SetMotionCurve): selects the motion curve; strict reply."""
        self._run("ZuGripper_SetMotionCurve", _check.u8(curve, "curve"), timeout=timeout)

    @overload
    def get_motion_curve(self, *, timeout: SendOnly) -> None: ...
    @overload
    def get_motion_curve(self, *, timeout: Optional[float] = None) -> int: ...

    def get_motion_curve(self, *, timeout: Optional[float] = None) -> Optional[int]:
        """0xCE (ZuGripper_GetMotionCurve): the selected motion curve; strict reply."""
        out = c_uint8()
        return out.value if self._run("ZuGripper_GetMotionCurve", byref(out), timeout=timeout) else None

    def apply_motion_list(self, first: int, second: int, *, timeout: Optional[float] = None) -> None:
        """0xD0 {first, second} (ZuGripper_ApplyMotionList): applies a motion list; strict reply."""
        self._run("ZuGripper_ApplyMotionList", _check.u8(first, "first"), _check.u8(second, "second"), timeout=timeout)

    # -- force report

    @overload
    def set_force_report(self, first: int, second: int, *, timeout: SendOnly) -> None: ...
    @overload
    def set_force_report(self, first: int, second: int, *, timeout: Optional[float] = None) -> ForceReport: ...

    def set_force_report(self, first: int, second: int, *, timeout: Optional[float] = None) -> Optional[ForceReport]:
        """0xD1 {first, second} (ZuGripper_SetMotionForceReport): configures the force report; the
        reply is itself a report, returned."""
        settings = (c_uint8 * 2)(_check.u8(first, "first"), _check.u8(second, "second"))
        report = records.ForceReport()
        if self._run("ZuGripper_SetMotionForceReport", settings, byref(report), timeout=timeout):
            return ForceReport.from_c(report)
        return None

    # -- control parameters

    def set_control_param(self, first: int, second: int, *, timeout: Optional[float] = None) -> None:
        """0xCA {first, second} (ZuGripper_SetControlParam): writes the control parameter pair;
        strict reply."""
        self._run("ZuGripper_SetControlParam", (c_uint8 * 2)(_check.u8(first, "first"), _check.u8(second, "second")),
                  timeout=timeout)

    def control_write(self, value: int, *, timeout: Optional[float] = None) -> None:
        """0xCA {0x02, value} (ZuGripper_Control_Write): writes the 16-bit control word; flag-only
        reply."""
        self._run("ZuGripper_Control_Write", _check.u16(value, "value"), timeout=timeout)

    @overload
    def get_control_param(self, *, timeout: SendOnly) -> None: ...
    @overload
    def get_control_param(self, *, timeout: Optional[float] = None) -> Tuple[int, int]: ...

    def get_control_param(self, *, timeout: Optional[float] = None) -> Optional[Tuple[int, int]]:
        """0xCB (ZuGripper_GetControlParam): the control parameter pair (data[2], data[3]); strict
        reply."""
        out = (c_uint8 * 2)()
        return (out[0], out[1]) if self._run("ZuGripper_GetControlParam", out, timeout=timeout) else None

    @overload
    def control_read(self, *, timeout: SendOnly) -> None: ...
    @overload
    def control_read(self, *, timeout: Optional[float] = None) -> int: ...

    def control_read(self, *, timeout: Optional[float] = None) -> Optional[int]:
        """0xCB {0x02} (ZuGripper_Control_Read): the 16-bit control word; length-only reply."""
        return self._read16("ZuGripper_Control_Read", timeout)

    @overload
    def choice_read(self, *, timeout: SendOnly) -> None: ...
    @overload
    def choice_read(self, *, timeout: Optional[float] = None) -> int: ...

    def choice_read(self, *, timeout: Optional[float] = None) -> Optional[int]:
        """0xCB (ZuGripper_Chioce_Read): data[3] of the control parameter reply."""
        return self._read16("ZuGripper_Chioce_Read", timeout)

    # -- PID loops

    def _get_pid(self, name: str, timeout: Optional[float]) -> Optional[PidGains]:
        gains = records.PidGains()
        return PidGains(gains.kp, gains.ki, gains.kd) if self._run(name, byref(gains), timeout=timeout) else None

    def _set_pid(self, name: str, gains: PidGains, timeout: Optional[float]) -> None:
        if not isinstance(gains, PidGains):
            raise TypeError("gains must be a PidGains, not %s" % type(gains).__name__)
        self._run(name, byref(records.PidGains(gains.kp, gains.ki, gains.kd)), timeout=timeout)

    @overload
    def get_position_pid(self, *, timeout: SendOnly) -> None: ...
    @overload
    def get_position_pid(self, *, timeout: Optional[float] = None) -> PidGains: ...

    def get_position_pid(self, *, timeout: Optional[float] = None) -> Optional[PidGains]:
        """0xA1 (ZuGripper_GetMotorPositionPid): the position loop's gains; strict reply."""
        return self._get_pid("ZuGripper_GetMotorPositionPid", timeout)

    @overload
    def get_speed_pid(self, *, timeout: SendOnly) -> None: ...
    @overload
    def get_speed_pid(self, *, timeout: Optional[float] = None) -> PidGains: ...

    def get_speed_pid(self, *, timeout: Optional[float] = None) -> Optional[PidGains]:
        """0xA2 (ZuGripper_GetMotorSpeedPid): the speed loop's gains; strict reply."""
        return self._get_pid("ZuGripper_GetMotorSpeedPid", timeout)

    @overload
    def get_current_pid(self, *, timeout: SendOnly) -> None: ...
    @overload
    def get_current_pid(self, *, timeout: Optional[float] = None) -> PidGains: ...

    def get_current_pid(self, *, timeout: Optional[float] = None) -> Optional[PidGains]:
        """0xA3 (ZuGripper_GetMotorCurrentPid): the current loop's gains; strict reply."""
        return self._get_pid("ZuGripper_GetMotorCurrentPid", timeout)

    def set_position_pid(self, gains: PidGains, *, timeout: Optional[float] = None) -> None:
        """0xA4 (ZuGripper_SetMotorPositionPid): writes the position loop's gains; strict reply."""
        self._set_pid("ZuGripper_SetMotorPositionPid", gains, timeout)

    def set_speed_pid(self, gains: PidGains, *, timeout: Optional[float] = None) -> None:
        """0xA5 (ZuGripper_SetMotorSpeedPid): writes the speed loop's gains; strict reply."""
        self._set_pid("ZuGripper_SetMotorSpeedPid", gains, timeout)

    def set_current_pid(self, gains: PidGains, *, timeout: Optional[float] = None) -> None:
        """0xA6 (ZuGripper_SetMotorCurrentPid): writes the current loop's gains; strict reply."""
        self._set_pid("ZuGripper_SetMotorCurrentPid", gains, timeout)

    # -- protection and pure current

    @overload
    def get_protection(self, *, timeout: SendOnly) -> None: ...
    @overload
    def get_protection(self, *, timeout: Optional[float] = None) -> int: ...

    def get_protection(self, *, timeout: Optional[float] = None) -> Optional[int]:
        """0xA8 (ZuGripper_GetProtectionCfg): the protection word; strict reply."""
        return self._read16("ZuGripper_GetProtectionCfg", timeout)

    def check_protection(self, *, timeout: Optional[float] = None) -> None:
        """0xA8 (ZuGripper_Read_Protoctl): the protection request with a flag-only reply: raises
        Refused when the device refuses."""
        self._run("ZuGripper_Read_Protoctl", timeout=timeout)

    def set_protection(self, value: int, *, timeout: Optional[float] = None) -> None:
        """0xA9 {value} (ZuGripper_SetProtectionCfg): writes the protection word; strict reply."""
        self._run("ZuGripper_SetProtectionCfg", _check.u16(value, "value"), timeout=timeout)

    def apply_protection(self, *, timeout: Optional[float] = None) -> None:
        """0xA9 without payload (ZuGripper_Set_Protoctl): applies the protection; flag-only reply."""
        self._run("ZuGripper_Set_Protoctl", timeout=timeout)

    def set_pure_current(self, value: int, *, timeout: Optional[float] = None) -> None:
        """0xAF {value} (ZuGripper_SetPureCurrentControl): sets pure-current control; strict reply."""
        self._run("ZuGripper_SetPureCurrentControl", _check.u16(value, "value"), timeout=timeout)

    # -- readings (strict readers check the reply; the untested twins take whatever came)

    @overload
    def iq_current(self, *, timeout: SendOnly) -> None: ...
    @overload
    def iq_current(self, *, timeout: Optional[float] = None) -> int: ...

    def iq_current(self, *, timeout: Optional[float] = None) -> Optional[int]:
        """0xAA (ZuGripper_GetIqCurrent): the motor's Iq current; strict reply."""
        return self._read16("ZuGripper_GetIqCurrent", timeout)

    @overload
    def encoder_now(self, *, timeout: SendOnly) -> None: ...
    @overload
    def encoder_now(self, *, timeout: Optional[float] = None) -> int: ...

    def encoder_now(self, *, timeout: Optional[float] = None) -> Optional[int]:
        """0xAB (ZuGripper_GetEncoderNow): the encoder's present count; strict reply."""
        return self._read16("ZuGripper_GetEncoderNow", timeout)

    @overload
    def stroke(self, *, timeout: SendOnly) -> None: ...
    @overload
    def stroke(self, *, timeout: Optional[float] = None) -> int: ...

    def stroke(self, *, timeout: Optional[float] = None) -> Optional[int]:
        """0xAB (ZuGripper_GetStroke): the stroke, the encoder count; reply untested."""
        return self._read16("ZuGripper_GetStroke", timeout)

    @overload
    def encoder_limit(self, *, timeout: SendOnly) -> None: ...
    @overload
    def encoder_limit(self, *, timeout: Optional[float] = None) -> int: ...

    def encoder_limit(self, *, timeout: Optional[float] = None) -> Optional[int]:
        """0xAC (ZuGripper_GetEncoderLimit): the encoder limit; strict reply."""
        return self._read16("ZuGripper_GetEncoderLimit", timeout)

    @overload
    def stroke_limit(self, *, timeout: SendOnly) -> None: ...
    @overload
    def stroke_limit(self, *, timeout: Optional[float] = None) -> int: ...

    def stroke_limit(self, *, timeout: Optional[float] = None) -> Optional[int]:
        """0xAC (ZuGripper_GetStroke_Limit): the stroke limit, the encoder limit; reply untested."""
        return self._read16("ZuGripper_GetStroke_Limit", timeout)

    @overload
    def encoder_rated(self, *, timeout: SendOnly) -> None: ...
    @overload
    def encoder_rated(self, *, timeout: Optional[float] = None) -> int: ...

    def encoder_rated(self, *, timeout: Optional[float] = None) -> Optional[int]:
        """0xAD (ZuGripper_GetEncoderRated): the rated encoder value; strict reply."""
        return self._read16("ZuGripper_GetEncoderRated", timeout)

    @overload
    def read_encoder_value(self, *, timeout: SendOnly) -> None: ...
    @overload
    def read_encoder_value(self, *, timeout: Optional[float] = None) -> int: ...

    def read_encoder_value(self, *, timeout: Optional[float] = None) -> Optional[int]:
        """0xAD (ZuGripperReadEncoderValue): the rated encoder value; reply untested."""
        return self._read16("ZuGripperReadEncoderValue", timeout)

    def set_encoder_rated(self, value: int, *, timeout: Optional[float] = None) -> None:
        """0xAE {value} (ZuGripper_SetEncoderRated): writes the rated encoder value; strict reply."""
        self._run("ZuGripper_SetEncoderRated", _check.u16(value, "value"), timeout=timeout)

    # -- communication mode

    def set_comm_mode(self, mode: bytes, *, timeout: Optional[float] = None) -> None:
        """0xC1 {mode} (ZuGripper_SetCommMode): writes the four communication-mode bytes; strict
        reply."""
        mode = _check.byte_string(mode, "mode", size=4)
        c = records.CommMode()
        c.bytes[:] = list(mode)
        self._run("ZuGripper_SetCommMode", byref(c), timeout=timeout)

    @overload
    def get_comm_mode(self, *, timeout: SendOnly) -> None: ...
    @overload
    def get_comm_mode(self, *, timeout: Optional[float] = None) -> bytes: ...

    def get_comm_mode(self, *, timeout: Optional[float] = None) -> Optional[bytes]:
        """0xC2 (ZuGripper_GetCommMode): the four communication-mode bytes; strict reply."""
        c = records.CommMode()
        return bytes(c.bytes) if self._run("ZuGripper_GetCommMode", byref(c), timeout=timeout) else None

    # -- touch-sensor calibration

    def calibrate_touch_sensor(self, *, timeout: Optional[float] = None) -> None:
        """0xB5 (ZuGripper_CalibrateTouchSensor): starts a touch-sensor calibration run; strict
        reply."""
        self._run("ZuGripper_CalibrateTouchSensor", timeout=timeout)

    @overload
    def touch_calibration_adc(self, *, timeout: SendOnly) -> None: ...
    @overload
    def touch_calibration_adc(self, *, timeout: Optional[float] = None) -> int: ...

    def touch_calibration_adc(self, *, timeout: Optional[float] = None) -> Optional[int]:
        """0xB6 (ZuGripper_GetTouchCalibrationAdc): the touch sensor's ADC value; strict reply."""
        return self._read16("ZuGripper_GetTouchCalibrationAdc", timeout)

    def _segment(self, name: str, point: CalibrationPoint, timeout: Optional[float]) -> Optional[CalibrationPoint]:
        c = point.to_c()
        return CalibrationPoint.from_c(c) if self._run(name, byref(c), timeout=timeout) else None

    @overload
    def get_calibration_point_segment1(self, index: int, *, timeout: SendOnly) -> None: ...
    @overload
    def get_calibration_point_segment1(self, index: int, *,
                                       timeout: Optional[float] = None) -> CalibrationPoint: ...

    def get_calibration_point_segment1(self, index: int, *,
                                       timeout: Optional[float] = None) -> Optional[CalibrationPoint]:
        """0xB1 {index} (ZuGripper_GetCalibrationPointSegment1): byte1, byte2, word3 and word5 of
        the point; the other fields are 0."""
        return self._segment("ZuGripper_GetCalibrationPointSegment1", _point(index), timeout)

    @overload
    def get_calibration_point_segment2(self, index: int, *, timeout: SendOnly) -> None: ...
    @overload
    def get_calibration_point_segment2(self, index: int, *,
                                       timeout: Optional[float] = None) -> CalibrationPoint: ...

    def get_calibration_point_segment2(self, index: int, *,
                                       timeout: Optional[float] = None) -> Optional[CalibrationPoint]:
        """0xB2 {index} (ZuGripper_GetCalibrationPointSegment2): word7, word9 and byte11 of the
        point; the other fields are 0."""
        return self._segment("ZuGripper_GetCalibrationPointSegment2", _point(index), timeout)

    @overload
    def get_calibration_point(self, index: int, *, timeout: SendOnly) -> None: ...
    @overload
    def get_calibration_point(self, index: int, *, timeout: Optional[float] = None) -> CalibrationPoint: ...

    def get_calibration_point(self, index: int, *, timeout: Optional[float] = None) -> Optional[CalibrationPoint]:
        """0xB1 then 0xB2 {index}: both segments of a point, one exchange each."""
        first = self._segment("ZuGripper_GetCalibrationPointSegment1", _point(index), timeout)
        if first is None:
            return None
        return self._segment("ZuGripper_GetCalibrationPointSegment2", first, timeout)

    def set_calibration_point(self, point: CalibrationPoint, *, timeout: Optional[float] = None) -> None:
        """0xB0 (ZuGripper_SetCalibrationPoint): sends index, word5, word9 and byte11 of the point;
        strict reply."""
        if not isinstance(point, CalibrationPoint):
            raise TypeError("point must be a CalibrationPoint, not %s" % type(point).__name__)
        c = point.to_c()
        self._run("ZuGripper_SetCalibrationPoint", byref(c), timeout=timeout)

    def set_calibration_polynomial(self, first: int, second: int, coefficient: float, trailer: int, *,
                                   timeout: Optional[float] = None) -> None:
        """0xB3 (ZuGripper_SetCalibrationPolynomial): one coefficient entry; the coefficient travels
        as an IEEE 754 single (a NaN keeps its payload), so a finite value beyond the single's range
        is refused. Strict reply."""
        coefficient = _check.real(coefficient, "coefficient", finite=False)
        if math.isfinite(coefficient) and abs(coefficient) > 3.4028234663852886e38:
            raise ValueError("coefficient %r does not fit a 32-bit float" % coefficient)
        self._run("ZuGripper_SetCalibrationPolynomial", _check.u8(first, "first"), _check.u8(second, "second"),
                  coefficient, _check.u8(trailer, "trailer"), timeout=timeout)

    @overload
    def get_calibration_polynomial(self, selector: int, *, timeout: SendOnly) -> None: ...
    @overload
    def get_calibration_polynomial(self, selector: int, *, timeout: Optional[float] = None) -> Polynomial: ...

    def get_calibration_polynomial(self, selector: int, *, timeout: Optional[float] = None) -> Optional[Polynomial]:
        """0xB4 {selector} (ZuGripper_GetCalibrationPolynomial): one coefficient entry, with the
        coefficient's bits as they travelled; strict reply."""
        second, coefficient, trailer = c_uint8(), c_float(), c_uint8()
        if not self._run("ZuGripper_GetCalibrationPolynomial", _check.u8(selector, "selector"), byref(second),
                         byref(coefficient), byref(trailer), timeout=timeout):
            return None
        bits = struct.unpack("<I", bytes(coefficient))[0]
        return Polynomial(second.value, coefficient.value, bits, trailer.value)

    # -- identity and reset

    @overload
    def version(self, *, timeout: SendOnly) -> None: ...
    @overload
    def version(self, *, timeout: Optional[float] = None) -> str: ...

    def version(self, *, timeout: Optional[float] = None) -> Optional[str]:
        """0xF0 (ZuFunc_GetVersion): the firmware version as text, up to the first zero byte,
        undecodable bytes replaced. version_bytes() gives the raw 64 bytes."""
        raw = self.version_bytes(timeout=timeout)
        return None if raw is None else raw.split(b"\0", 1)[0].decode("utf-8", "replace")

    @overload
    def version_bytes(self, *, timeout: SendOnly) -> None: ...
    @overload
    def version_bytes(self, *, timeout: Optional[float] = None) -> bytes: ...

    def version_bytes(self, *, timeout: Optional[float] = None) -> Optional[bytes]:
        """0xF0 (ZuFunc_GetVersion): the 64 bytes the version segments filled."""
        buffer = (c_uint8 * VERSION_SIZE)()
        return bytes(buffer) if self._run("ZuFunc_GetVersion", buffer, timeout=timeout) else None

    @overload
    def serial_number(self, *, timeout: SendOnly) -> None: ...
    @overload
    def serial_number(self, *, timeout: Optional[float] = None) -> bytes: ...

    def serial_number(self, *, timeout: Optional[float] = None) -> Optional[bytes]:
        """0xE6 six times (ZuFunc_GetSNCode): the serial-number code as the 36 bytes the device
        holds (zero padding included: the code is not text by definition). serial_text() gives it
        as text."""
        buffer = (c_uint8 * SERIAL_SIZE)()
        return bytes(buffer) if self._run("ZuFunc_GetSNCode", buffer, timeout=timeout) else None

    @overload
    def serial_text(self, *, timeout: SendOnly) -> None: ...
    @overload
    def serial_text(self, *, timeout: Optional[float] = None) -> str: ...

    def serial_text(self, *, timeout: Optional[float] = None) -> Optional[str]:
        """0xE6 six times: the serial-number code as text, up to the first zero byte, undecodable
        bytes replaced."""
        raw = self.serial_number(timeout=timeout)
        return None if raw is None else raw.split(b"\0", 1)[0].decode("utf-8", "replace")

    def set_serial_number(self, code: Union[str, bytes], *, timeout: Optional[float] = None) -> None:
        """0xE5 six times (ZuFunc_SetSNCode): writes the serial-number code (bytes or text, up to 36
        bytes, padded with zeros); a refused piece stops it."""
        data = code.encode() if isinstance(code, str) else _check.byte_string(code, "code")
        if len(data) > SERIAL_SIZE:
            raise ValueError("code is %d bytes, a serial-number code holds at most 36" % len(data))
        buffer = (c_uint8 * SERIAL_SIZE).from_buffer_copy(data.ljust(SERIAL_SIZE, b"\0"))
        self._run("ZuFunc_SetSNCode", buffer, timeout=timeout)

    @overload
    def motor_information(self, *, timeout: SendOnly) -> None: ...
    @overload
    def motor_information(self, *, timeout: Optional[float] = None) -> MotionStatus: ...

    def motor_information(self, *, timeout: Optional[float] = None) -> Optional[MotionStatus]:
        """0xA0 (ZuFunc_ReadMotorinformation): the motor information, decoded as a status."""
        status = records.MotionStatus()
        if self._run("ZuFunc_ReadMotorinformation", byref(status), timeout=timeout):
            return MotionStatus.from_c(status)
        return None

    def reset(self, *, timeout: Optional[float] = None) -> None:
        """0xEB (ZuFunc_Reset): restarts the device (settings not stored are lost); a reply with
        data[1] = 0 raises Refused."""
        self._run("ZuFunc_Reset", timeout=timeout)

    # -- device log

    def log_set_enable(self, first: int, second: int, *, timeout: Optional[float] = None) -> None:
        """0xE4 {first, second} (ZuFunc_LogSetEnable): the two log settings (the device answers 0
        for success here)."""
        self._run("ZuFunc_LogSetEnable", _check.u8(first, "first"), _check.u8(second, "second"), timeout=timeout)

    @overload
    def start_log_upload(self, start: int = ..., chunk_limit: int = ..., *, timeout: SendOnly) -> None: ...
    @overload
    def start_log_upload(self, start: int = ..., chunk_limit: int = ..., *,
                         timeout: Optional[float] = None) -> LogUploadStart: ...

    def start_log_upload(self, start: int = 0, chunk_limit: int = LOG_READ_MAX, *,
                         timeout: Optional[float] = None) -> Optional[LogUploadStart]:
        """0xE0 (ZuFunc_StartLogUpload): opens a log upload at start; returns the state, the log's
        size and the agreed chunk limit (download_log() runs the whole upload)."""
        start = _check.u32(start, "start")
        limit = c_uint8(_check.u8(chunk_limit, "chunk_limit"))
        total, state = c_uint32(0), c_uint8(0)
        if self._run("ZuFunc_StartLogUpload", start, byref(limit), byref(total), byref(state), timeout=timeout):
            return LogUploadStart(state.value, total.value, limit.value)
        return None

    @overload
    def read_log_data(self, position: int, count: int = ..., *, timeout: SendOnly) -> None: ...
    @overload
    def read_log_data(self, position: int, count: int = ..., *, timeout: Optional[float] = None) -> bytes: ...

    def read_log_data(self, position: int, count: int = LOG_READ_MAX, *,
                      timeout: Optional[float] = None) -> Optional[bytes]:
        """0xE1 (ZuFunc_ReadLogData): count (1..4) log bytes at a 24-bit position; a reply that
        does not echo the position raises Malformed."""
        position = _check.integer(position, "position", 0, 0xFFFFFF)
        count = _check.integer(count, "count", 1, LOG_READ_MAX)
        buffer = (c_uint8 * count)()
        return bytes(buffer) if self._run("ZuFunc_ReadLogData", position, buffer, count, timeout=timeout) else None

    @overload
    def stop_log_upload(self, *, timeout: SendOnly) -> None: ...
    @overload
    def stop_log_upload(self, *, timeout: Optional[float] = None) -> int: ...

    def stop_log_upload(self, *, timeout: Optional[float] = None) -> Optional[int]:
        """0xE2 (ZuFunc_StopLogUpload): closes the upload; returns the device's 32-bit value (the
        virtual gripper: the log's CRC-32)."""
        value = c_uint32(0)
        return value.value if self._run("ZuFunc_StopLogUpload", byref(value), timeout=timeout) else None

    def clear_log(self, *, timeout: Optional[float] = None) -> None:
        """0xE3 (ZuFunc_ClearLogData): erases the device log; data[1] = 0 raises Refused."""
        self._run("ZuFunc_ClearLogData", timeout=timeout)

    # -- firmware upgrade (see zugripper.transfer.upgrade_firmware for the whole transfer)

    @overload
    def start_upgrade(self, size: int, transfer_word: int = ..., chunk_limit: int = ..., *,
                      timeout: SendOnly) -> None: ...
    @overload
    def start_upgrade(self, size: int, transfer_word: int = ..., chunk_limit: int = ..., *,
                      timeout: Optional[float] = None) -> UpgradeStart: ...

    def start_upgrade(self, size: int, transfer_word: int = 0, chunk_limit: int = UPGRADE_CHUNK_MAX, *,
                      timeout: Optional[float] = None) -> Optional[UpgradeStart]:
        """0xF1 (ZuFunc_StartUpgrade): announces an image of size bytes; returns the device's
        transfer word, the agreed chunk limit and the first reported state. timeout bounds each
        wait (the device may erase its flash meanwhile), not the whole start."""
        size = _check.integer(size, "size", 0, 0xFFFFFF)
        word = c_uint16(_check.u16(transfer_word, "transfer_word"))
        limit, state = c_uint8(_check.u8(chunk_limit, "chunk_limit")), c_uint8(0)
        if self._run("ZuFunc_StartUpgrade", size, byref(word), byref(limit), byref(state), timeout=timeout):
            return UpgradeStart(word.value, limit.value, state.value)
        return None

    @overload
    def write_upgrade_data(self, position: int, data: bytes, *, timeout: SendOnly) -> None: ...
    @overload
    def write_upgrade_data(self, position: int, data: bytes, *, timeout: Optional[float] = None) -> int: ...

    def write_upgrade_data(self, position: int, data: bytes, *, timeout: Optional[float] = None) -> Optional[int]:
        """0xF2 (ZuFunc_WriteUpgradeData): one chunk of 1 to 60 bytes at a 24-bit position; returns
        the position the device answered with. Another size raises InvalidArgument, nothing sent. A device answers 0xFFFFFF for a chunk it did not
        take: that raises Refused (details 0xFFFFFF) rather than passing for a position."""
        position = _check.integer(position, "position", 0, 0xFFFFFF)
        data = _check.byte_string(data, "data")
        if not 1 <= len(data) <= UPGRADE_CHUNK_MAX:
            raise errors.InvalidArgument(errors.NULL_ARGUMENT, "ZuFunc_WriteUpgradeData", message=(
                "data is %d bytes: an upgrade chunk carries 1 to %d bytes" % (len(data), UPGRADE_CHUNK_MAX)))
        if position + len(data) > 0xFFFFFF:
            raise errors.InvalidArgument(errors.NULL_ARGUMENT, "ZuFunc_WriteUpgradeData", message=(
                "the chunk of %d bytes at 0x%06X ends past the 24-bit positions" % (len(data), position)))
        buffer = (c_uint8 * len(data)).from_buffer_copy(data)
        answered = c_uint32(0)
        if not self._run("ZuFunc_WriteUpgradeData", position, buffer, len(data), byref(answered), timeout=timeout):
            return None
        # A chunk that ends at the last position may be answered with its end, which is the refusal's value.
        if answered.value == NO_POSITION and position + len(data) != NO_POSITION:
            raise errors.Refused(errors.REFUSED, "ZuFunc_WriteUpgradeData", NO_POSITION,
                                 "ZuFunc_WriteUpgradeData: device %d did not take the chunk at 0x%06X (%d bytes): it "
                                 "answered position 0xFFFFFF (no upgrade started, or the chunk is larger than agreed "
                                 "or past the image)" % (self.device_id, position, len(data)))
        return answered.value

    @overload
    def finish_upgrade(self, value: int, *, timeout: SendOnly) -> None: ...
    @overload
    def finish_upgrade(self, value: int, *, timeout: Optional[float] = None) -> UpgradeFinish: ...

    def finish_upgrade(self, value: int, *, timeout: Optional[float] = None) -> Optional[UpgradeFinish]:
        """0xF3 (ZuFunc_FinishUpgrade): closes the transfer with a 32-bit value (the virtual
        gripper expects the image's CRC-32). A non-zero finish status raises Refused whose details
        is the UpgradeFinish."""
        word, status = c_uint32(_check.u32(value, "value")), c_uint32(0)
        if self._run("ZuFunc_FinishUpgrade", byref(word), byref(status), timeout=timeout,
                     details=lambda: UpgradeFinish(word.value, status.value)):
            return UpgradeFinish(word.value, status.value)
        return None

    # -- device parameters

    def recover(self, word: int, *, timeout: Optional[float] = None) -> None:
        """0xEA {word} (ZuParam_Recover): recovers the device's parameters. A refusal raises Refused
        whose details is the device's 32-bit answer."""
        w = c_uint32(_check.u32(word, "word"))
        self._run("ZuParam_Recover", byref(w), timeout=timeout, details=lambda: w.value)

    def set_canfd_baud_rate(self, nominal: int, data: int, *, timeout: Optional[float] = None) -> None:
        """0xEC {nominal, data} (ZuParam_SetCanFDBaudRate): sets the device's two CAN FD bit rates
        (bit/s); data[1] = 0 raises Refused. The device uses them after a restart."""
        self._run("ZuParam_SetCanFDBaudRate", _check.u32(nominal, "nominal"), _check.u32(data, "data"),
                  timeout=timeout)

    def set_id(self, new_id: int, word: int = 0, *, timeout: Optional[float] = None,
               follow: bool = True) -> None:
        """0xE9 {new_id, word} (ZuParam_SetID): sets the device identifier. On success this Gripper
        talks to new_id from then on (follow=False keeps the old one). A refusal raises Refused
        whose details is the device's 32-bit reason."""
        new_id = _check.u8(new_id, "new_id")
        w = c_uint32(_check.u32(word, "word"))
        sent_only = not self._run("ZuParam_SetID", new_id, byref(w), timeout=timeout, details=lambda: w.value)
        if follow and not sent_only:
            self.device_id = new_id

    def set_rs485_baud_rate(self, rate: int, *, timeout: Optional[float] = None) -> None:
        """0xED {rate} (ZuParam_SetRS485BaudRate): sets the device's RS-485 rate; data[1] = 0 raises
        Refused."""
        self._run("ZuParam_SetRS485BaudRate", _check.u32(rate, "rate"), timeout=timeout)

    @overload
    def set_update_rate(self, rate: int, *, timeout: SendOnly) -> None: ...
    @overload
    def set_update_rate(self, rate: int, *, timeout: Optional[float] = None) -> bytes: ...

    def set_update_rate(self, rate: int, *, timeout: Optional[float] = None) -> Optional[bytes]:
        """0xEE {rate} (ZuParam_SetUpateRate): periodic status frames per second (0: none); returns
        the reply's bytes. A refusal raises Refused whose details is the reply."""
        copy = (c_uint8 * records.FRAME_DATA_SIZE)()
        reply = lambda: bytes(copy)  # noqa: E731
        sent = self._run("ZuParam_SetUpateRate", _check.u16(rate, "rate"), copy, timeout=timeout, details=reply)
        return reply() if sent else None

    # -- listeners

    def listen_status(self, callback: Optional[Callable[[MotionStatus], Any]] = None, *, code: int = STATUS_CODE,
                      queue_size: int = 1024) -> StatusListener:
        """A StatusListener for the device's periodic status frames (code 0xCF from 0x100 + id),
        which set_update_rate() switches on."""
        return StatusListener(self, callback, code=code, queue_size=queue_size)

    def listen_force_reports(self, callback: Optional[Callable[[ForceReport], Any]] = None, *,
                             queue_size: int = 1024) -> ForceReportListener:
        """A ForceReportListener for the device's force report frames (0xD1)."""
        return ForceReportListener(self, callback, queue_size=queue_size)


# The exports that set the gripper moving: an interrupted call of one is followed by a stop.
_MOTION_STARTS = frozenset(("ZuGripper_HomeControl", "ZuGripper_Home_Control", "ZuGripper_ApplyMotionList"))


def _starts_motion(name, args) -> bool:
    if name == "ZuGripper_MotionControl":
        return getattr(args[0], "_obj", None) is not None and args[0]._obj.byte0 != MODE_QUERY
    return name in _MOTION_STARTS


def _point(index: int) -> CalibrationPoint:
    return CalibrationPoint(_check.u8(index, "index"))


__all__ = ["Gripper", "motion_problem", "SendOnly", "MODE_QUERY", "MODE_MOVE"]
