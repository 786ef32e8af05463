# SPDX-License-Identifier: Apache-2.0
"""The Gripper class: one method per command export, checked arguments, named results, timeouts in
seconds, and exceptions instead of result codes."""

import math
import struct
from ctypes import byref, c_float, c_uint8, c_uint16, c_uint32
from typing import Callable, Optional, Tuple, Union

from . import _check, errors, records
from ._library import lib
from .listen import ForceReportListener, StatusListener
from .transport import Transport
from .values import (CalibrationPoint, ForceReport, LogUploadStart, MotionStatus, PidGains, Polynomial,
                     UpgradeFinish, UpgradeStart)

SERIAL_SIZE = 36
VERSION_SIZE = 64
LOG_READ_MAX = 4

_UNSIGNED_MAX = {c_uint8: 0xFF, c_uint16: 0xFFFF, c_uint32: 0xFFFFFFFF}


def _check_fits(value, ctype, what, command):
    """Raises ValueError when an integer does not fit the unsigned C type it is passed as."""
    limit = _UNSIGNED_MAX.get(ctype)
    if limit is not None and isinstance(value, int) and not 0 <= value <= limit:
        raise ValueError("%s: %s is %d, outside 0..%d" % (command, what, value, limit))


class Gripper:
    """One device on a transport (SimTransport, CanTransport, or any Transport).

    timeout: default wait for a reply, in seconds; each method takes its own timeout too. A timeout
    of 0 sends the request and returns None at once without waiting (send only).
    Every failure raises a ZuGripperError subclass carrying the result code.
    """

    def __init__(self, transport, device_id: int = 5, timeout: float = 0.1):
        if not isinstance(transport, Transport):
            raise TypeError("transport must be a zugripper Transport, not %s" % type(transport).__name__)
        self.transport = transport
        self.device_id = device_id
        self.timeout = timeout

    @property
    def device_id(self) -> int:
        """The device identifier requests go to (0..255); replies come from 0x100 + it."""
        return self._device_id

    @device_id.setter
    def device_id(self, value: int) -> None:
        self._device_id = _check.u8(value, "device_id")

    @property
    def timeout(self) -> float:
        """Default wait for a reply in seconds (0: send only)."""
        return self._timeout

    @timeout.setter
    def timeout(self, value: float) -> None:
        self.transport.seconds_to_ticks(value)
        self._timeout = value

    # -- plumbing

    def ticks(self, timeout: Optional[float]) -> int:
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
                self._stop_after_interrupt(interrupt, device)
            raise
        if code != errors.OK:
            if self.transport.closed:
                raise errors.TransportClosed(name)
            raise errors.error_for(code, name, details() if details and code == errors.REFUSED else None)
        return ticks != 0

    def _stop_after_interrupt(self, interrupt, device):
        """Sends stop (0xCC 0) for a motion whose call was interrupted, as the tool does, and says
        on the exception what the device answered. A second Ctrl-C meanwhile goes on at once."""
        try:
            self._run("ZuGripper_Stop", 0, device_id=device)
            said = "sent stop (0xCC 0) to device %d, which confirmed it" % device
        except errors.ZuGripperError as e:
            said = ("sent stop (0xCC 0) to device %d, but it was not confirmed (%s): the motion may go on; "
                    "stop it at the device" % (device, e))
        errors.log.warning("zugripper: interrupted: %s", said)
        if hasattr(interrupt, "add_note"):
            interrupt.add_note("zugripper: " + said)

    def _read16(self, name, timeout):
        out = c_uint16()
        return out.value if self._run(name, byref(out), timeout=timeout) else None

    # -- motion (0xCF)

    def motion_control(self, byte0: int, word1: int = 0, word2: int = 0, word3: int = 0, *,
                       timeout: Optional[float] = None) -> Optional[MotionStatus]:
        """0xCF: sends the motion command (byte0, three 16-bit words) and returns the status reply.
        The virtual gripper reads byte0 as mode (0 query, 1 move) and the words as target, speed
        and force limit."""
        command = records.MotionCommand(_check.u8(byte0, "byte0"), _check.u16(word1, "word1"),
                                        _check.u16(word2, "word2"), _check.u16(word3, "word3"))
        status = records.MotionStatus()
        if self._run("ZuGripper_MotionControl", byref(command), byref(status), timeout=timeout):
            return MotionStatus.from_c(status)
        return None

    # -- gripper actions

    def set_motion_enable(self, value: int, *, timeout: Optional[float] = None) -> None:
        """0xC0: enables (1) or disables (0) motion."""
        self._run("ZuGripper_SetMotionEnable", _check.flag(value, "value"), timeout=timeout)

    def home(self, value: int = 0, *, timeout: Optional[float] = None) -> None:
        """0xC9 {value}: homing."""
        self._run("ZuGripper_HomeControl", _check.u8(value, "value"), timeout=timeout)

    def home_default(self, *, timeout: Optional[float] = None) -> None:
        """0xC9 {0}: homing with value 0 (ZuGripper_Home_Control)."""
        self._run("ZuGripper_Home_Control", 0, timeout=timeout)

    def emergency_brake_release(self, value: int, *, timeout: Optional[float] = None) -> None:
        """0xCC {value}, strict reply."""
        self._run("ZuGripper_EmergencyBrakeRelease", _check.u8(value, "value"), timeout=timeout)

    def stop(self, value: int = 0, *, timeout: Optional[float] = None) -> None:
        """0xCC {value}: the brake frame with a flag-only reply."""
        self._run("ZuGripper_Stop", _check.u8(value, "value"), timeout=timeout)

    def clear_fault(self, *, timeout: Optional[float] = None) -> None:
        """0xA7: clears a pending fault."""
        self._run("ZuGripper_ClearFault", timeout=timeout)

    def execute_internal_action(self, *, timeout: Optional[float] = None) -> None:
        """0xBF, strict reply."""
        self._run("ZuGripper_ExecuteInternalAction", 0, timeout=timeout)

    def persist_and_apply_settings(self, *, timeout: Optional[float] = None) -> Optional[int]:
        """0xBF, reply untested: returns data[1] | data[2] << 8."""
        return self._read16("ZuGripper_PersistAndApplyGripperSettings", timeout)

    # -- motion curves and lists

    def set_motion_curve(self, curve: int, *, timeout: Optional[float] = None) -> None:
        self._run("ZuGripper_SetMotionCurve", _check.u8(curve, "curve"), timeout=timeout)

    def get_motion_curve(self, *, timeout: Optional[float] = None) -> Optional[int]:
        out = c_uint8()
        return out.value if self._run("ZuGripper_GetMotionCurve", byref(out), timeout=timeout) else None

    def apply_motion_list(self, first: int, second: int, *, timeout: Optional[float] = None) -> None:
        self._run("ZuGripper_ApplyMotionList", _check.u8(first, "first"), _check.u8(second, "second"), timeout=timeout)

    # -- force report

    def set_force_report(self, first: int, second: int, *, timeout: Optional[float] = None) -> Optional[ForceReport]:
        """0xD1 {first, second}: configures the force report; the reply is itself a report."""
        settings = (c_uint8 * 2)(_check.u8(first, "first"), _check.u8(second, "second"))
        report = records.ForceReport()
        if self._run("ZuGripper_SetMotionForceReport", settings, byref(report), timeout=timeout):
            return ForceReport.from_c(report)
        return None

    # -- control parameters

    def set_control_param(self, first: int, second: int, *, timeout: Optional[float] = None) -> None:
        self._run("ZuGripper_SetControlParam", (c_uint8 * 2)(_check.u8(first, "first"), _check.u8(second, "second")),
                  timeout=timeout)

    def control_write(self, value: int, *, timeout: Optional[float] = None) -> None:
        """0xCA {0x02, value}."""
        self._run("ZuGripper_Control_Write", _check.u16(value, "value"), timeout=timeout)

    def get_control_param(self, *, timeout: Optional[float] = None) -> Optional[Tuple[int, int]]:
        out = (c_uint8 * 2)()
        return (out[0], out[1]) if self._run("ZuGripper_GetControlParam", out, timeout=timeout) else None

    def control_read(self, *, timeout: Optional[float] = None) -> Optional[int]:
        """0xCB {0x02}: the 16-bit control word."""
        return self._read16("ZuGripper_Control_Read", timeout)

    def choice_read(self, *, timeout: Optional[float] = None) -> Optional[int]:
        """0xCB: data[3] of the control parameter reply (ZuGripper_Chioce_Read)."""
        return self._read16("ZuGripper_Chioce_Read", timeout)

    # -- PID loops

    def _get_pid(self, name, timeout):
        gains = records.PidGains()
        return PidGains(gains.kp, gains.ki, gains.kd) if self._run(name, byref(gains), timeout=timeout) else None

    def _set_pid(self, name, gains, timeout):
        if not isinstance(gains, PidGains):
            raise TypeError("gains must be a PidGains, not %s" % type(gains).__name__)
        gains = records.PidGains(gains.kp, gains.ki, gains.kd)
        self._run(name, byref(gains), timeout=timeout)

    def get_position_pid(self, *, timeout: Optional[float] = None) -> Optional[PidGains]:
        return self._get_pid("ZuGripper_GetMotorPositionPid", timeout)

    def get_speed_pid(self, *, timeout: Optional[float] = None) -> Optional[PidGains]:
        return self._get_pid("ZuGripper_GetMotorSpeedPid", timeout)

    def get_current_pid(self, *, timeout: Optional[float] = None) -> Optional[PidGains]:
        return self._get_pid("ZuGripper_GetMotorCurrentPid", timeout)

    def set_position_pid(self, gains: PidGains, *, timeout: Optional[float] = None) -> None:
        self._set_pid("ZuGripper_SetMotorPositionPid", gains, timeout)

    def set_speed_pid(self, gains: PidGains, *, timeout: Optional[float] = None) -> None:
        self._set_pid("ZuGripper_SetMotorSpeedPid", gains, timeout)

    def set_current_pid(self, gains: PidGains, *, timeout: Optional[float] = None) -> None:
        self._set_pid("ZuGripper_SetMotorCurrentPid", gains, timeout)

    # -- protection and pure current

    def get_protection(self, *, timeout: Optional[float] = None) -> Optional[int]:
        return self._read16("ZuGripper_GetProtectionCfg", timeout)

    def check_protection(self, *, timeout: Optional[float] = None) -> None:
        """0xA8 with a flag-only reply (ZuGripper_Read_Protoctl): raises when the device refuses."""
        self._run("ZuGripper_Read_Protoctl", timeout=timeout)

    def set_protection(self, value: int, *, timeout: Optional[float] = None) -> None:
        self._run("ZuGripper_SetProtectionCfg", _check.u16(value, "value"), timeout=timeout)

    def apply_protection(self, *, timeout: Optional[float] = None) -> None:
        """0xA9 without payload, flag-only reply (ZuGripper_Set_Protoctl)."""
        self._run("ZuGripper_Set_Protoctl", timeout=timeout)

    def set_pure_current(self, value: int, *, timeout: Optional[float] = None) -> None:
        self._run("ZuGripper_SetPureCurrentControl", _check.u16(value, "value"), timeout=timeout)

    # -- readings (strict readers check the reply; the untested twins take whatever came)

    def iq_current(self, *, timeout: Optional[float] = None) -> Optional[int]:
        return self._read16("ZuGripper_GetIqCurrent", timeout)

    def encoder_now(self, *, timeout: Optional[float] = None) -> Optional[int]:
        return self._read16("ZuGripper_GetEncoderNow", timeout)

    def stroke(self, *, timeout: Optional[float] = None) -> Optional[int]:
        return self._read16("ZuGripper_GetStroke", timeout)

    def encoder_limit(self, *, timeout: Optional[float] = None) -> Optional[int]:
        return self._read16("ZuGripper_GetEncoderLimit", timeout)

    def stroke_limit(self, *, timeout: Optional[float] = None) -> Optional[int]:
        return self._read16("ZuGripper_GetStroke_Limit", timeout)

    def encoder_rated(self, *, timeout: Optional[float] = None) -> Optional[int]:
        return self._read16("ZuGripper_GetEncoderRated", timeout)

    def read_encoder_value(self, *, timeout: Optional[float] = None) -> Optional[int]:
        return self._read16("ZuGripperReadEncoderValue", timeout)

    def set_encoder_rated(self, value: int, *, timeout: Optional[float] = None) -> None:
        self._run("ZuGripper_SetEncoderRated", _check.u16(value, "value"), timeout=timeout)

    # -- communication mode

    def set_comm_mode(self, mode: bytes, *, timeout: Optional[float] = None) -> None:
        mode = _check.byte_string(mode, "mode", size=4)
        c = records.CommMode()
        c.bytes[:] = list(mode)
        self._run("ZuGripper_SetCommMode", byref(c), timeout=timeout)

    def get_comm_mode(self, *, timeout: Optional[float] = None) -> Optional[bytes]:
        c = records.CommMode()
        return bytes(c.bytes) if self._run("ZuGripper_GetCommMode", byref(c), timeout=timeout) else None

    # -- touch-sensor calibration

    def calibrate_touch_sensor(self, *, timeout: Optional[float] = None) -> None:
        self._run("ZuGripper_CalibrateTouchSensor", timeout=timeout)

    def touch_calibration_adc(self, *, timeout: Optional[float] = None) -> Optional[int]:
        return self._read16("ZuGripper_GetTouchCalibrationAdc", timeout)

    def _segment(self, name, point, timeout):
        c = point.to_c()
        return CalibrationPoint.from_c(c) if self._run(name, byref(c), timeout=timeout) else None

    def get_calibration_point_segment1(self, index: int, *,
                                       timeout: Optional[float] = None) -> Optional[CalibrationPoint]:
        """0xB1: byte1, byte2, word3 and word5 of the point; the other fields are 0."""
        return self._segment("ZuGripper_GetCalibrationPointSegment1", _point(index), timeout)

    def get_calibration_point_segment2(self, index: int, *,
                                       timeout: Optional[float] = None) -> Optional[CalibrationPoint]:
        """0xB2: word7, word9 and byte11 of the point; the other fields are 0."""
        return self._segment("ZuGripper_GetCalibrationPointSegment2", _point(index), timeout)

    def get_calibration_point(self, index: int, *, timeout: Optional[float] = None) -> Optional[CalibrationPoint]:
        """Both segments of a point, one exchange each."""
        first = self._segment("ZuGripper_GetCalibrationPointSegment1", _point(index), timeout)
        if first is None:
            return None
        return self._segment("ZuGripper_GetCalibrationPointSegment2", first, timeout)

    def set_calibration_point(self, point: CalibrationPoint, *, timeout: Optional[float] = None) -> None:
        """0xB0: sends index, word5, word9 and byte11 of the point."""
        if not isinstance(point, CalibrationPoint):
            raise TypeError("point must be a CalibrationPoint, not %s" % type(point).__name__)
        c = point.to_c()
        self._run("ZuGripper_SetCalibrationPoint", byref(c), timeout=timeout)

    def set_calibration_polynomial(self, first: int, second: int, coefficient: float, trailer: int, *,
                                   timeout: Optional[float] = None) -> None:
        """0xB3: one coefficient entry; the coefficient travels as an IEEE 754 single (a NaN keeps its
        payload), so a finite value beyond the single's range is refused."""
        coefficient = _check.real(coefficient, "coefficient", finite=False)
        if math.isfinite(coefficient) and abs(coefficient) > 3.4028234663852886e38:
            raise ValueError("coefficient %r does not fit a 32-bit float" % coefficient)
        self._run("ZuGripper_SetCalibrationPolynomial", _check.u8(first, "first"), _check.u8(second, "second"),
                  coefficient, _check.u8(trailer, "trailer"), timeout=timeout)

    def get_calibration_polynomial(self, selector: int, *, timeout: Optional[float] = None) -> Optional[Polynomial]:
        second, coefficient, trailer = c_uint8(), c_float(), c_uint8()
        if not self._run("ZuGripper_GetCalibrationPolynomial", _check.u8(selector, "selector"), byref(second),
                         byref(coefficient),
                         byref(trailer), timeout=timeout):
            return None
        bits = struct.unpack("<I", bytes(coefficient))[0]
        return Polynomial(second.value, coefficient.value, bits, trailer.value)

    # -- identity and reset

    def version(self, *, timeout: Optional[float] = None) -> Optional[str]:
        """0xF0: the firmware version as text (str), up to the first zero byte, undecodable bytes
        replaced; None with timeout 0. version_bytes() gives the raw 64 bytes."""
        raw = self.version_bytes(timeout=timeout)
        return None if raw is None else raw.split(b"\0", 1)[0].decode("utf-8", "replace")

    def version_bytes(self, *, timeout: Optional[float] = None) -> Optional[bytes]:
        """0xF0: the 64 bytes the version segments filled."""
        buffer = (c_uint8 * VERSION_SIZE)()
        return bytes(buffer) if self._run("ZuFunc_GetVersion", buffer, timeout=timeout) else None

    def serial_number(self, *, timeout: Optional[float] = None) -> Optional[bytes]:
        """0xE6 six times: the serial-number code as the 36 bytes the device holds (bytes, zero
        padding included: the code is not text by definition); None with timeout 0.
        serial_text() gives it as text."""
        buffer = (c_uint8 * SERIAL_SIZE)()
        return bytes(buffer) if self._run("ZuFunc_GetSNCode", buffer, timeout=timeout) else None

    def serial_text(self, *, timeout: Optional[float] = None) -> Optional[str]:
        """The serial-number code as text: up to the first zero byte, undecodable bytes replaced."""
        raw = self.serial_number(timeout=timeout)
        return None if raw is None else raw.split(b"\0", 1)[0].decode("utf-8", "replace")

    def set_serial_number(self, code: Union[str, bytes], *, timeout: Optional[float] = None) -> None:
        """0xE5 six times: writes the serial-number code (bytes or text, up to 36 bytes, padded with
        zeros)."""
        code = code.encode() if isinstance(code, str) else _check.byte_string(code, "code")
        if len(code) > SERIAL_SIZE:
            raise ValueError("code is %d bytes, a serial-number code holds at most 36" % len(code))
        buffer = (c_uint8 * SERIAL_SIZE).from_buffer_copy(code.ljust(SERIAL_SIZE, b"\0"))
        self._run("ZuFunc_SetSNCode", buffer, timeout=timeout)

    def motor_information(self, *, timeout: Optional[float] = None) -> Optional[MotionStatus]:
        status = records.MotionStatus()
        return MotionStatus.from_c(status) if self._run("ZuFunc_ReadMotorinformation", byref(status),
                                                        timeout=timeout) else None

    def reset(self, *, timeout: Optional[float] = None) -> None:
        self._run("ZuFunc_Reset", timeout=timeout)

    # -- device log

    def log_set_enable(self, first: int, second: int, *, timeout: Optional[float] = None) -> None:
        """0xE4: the two log settings (the device answers 0 for success here)."""
        self._run("ZuFunc_LogSetEnable", _check.u8(first, "first"), _check.u8(second, "second"), timeout=timeout)

    def start_log_upload(self, start: int = 0, chunk_limit: int = LOG_READ_MAX, *,
                         timeout: Optional[float] = None) -> Optional[LogUploadStart]:
        start = _check.u32(start, "start")
        limit = c_uint8(_check.u8(chunk_limit, "chunk_limit"))
        total, state = c_uint32(0), c_uint8(0)
        if self._run("ZuFunc_StartLogUpload", start, byref(limit), byref(total), byref(state), timeout=timeout):
            return LogUploadStart(state.value, total.value, limit.value)
        return None

    def read_log_data(self, position: int, count: int = LOG_READ_MAX, *,
                      timeout: Optional[float] = None) -> Optional[bytes]:
        """0xE1: count (1..4) log bytes at a 24-bit position."""
        position = _check.integer(position, "position", 0, 0xFFFFFF)
        count = _check.integer(count, "count", 1, LOG_READ_MAX)
        buffer = (c_uint8 * count)()
        return bytes(buffer) if self._run("ZuFunc_ReadLogData", position, buffer, count, timeout=timeout) else None

    def stop_log_upload(self, *, timeout: Optional[float] = None) -> Optional[int]:
        value = c_uint32(0)
        return value.value if self._run("ZuFunc_StopLogUpload", byref(value), timeout=timeout) else None

    def clear_log(self, *, timeout: Optional[float] = None) -> None:
        self._run("ZuFunc_ClearLogData", timeout=timeout)

    # -- firmware upgrade (see zugripper.transfer.upgrade_firmware for the whole transfer)

    def start_upgrade(self, size: int, transfer_word: int = 0, chunk_limit: int = 60, *,
                      timeout: Optional[float] = None) -> Optional[UpgradeStart]:
        """0xF1: announces an image; returns the device's transfer word, the agreed chunk limit and
        the first reported state. timeout bounds each wait, not the whole start."""
        size = _check.integer(size, "size", 0, 0xFFFFFF)
        word = c_uint16(_check.u16(transfer_word, "transfer_word"))
        limit, state = c_uint8(_check.u8(chunk_limit, "chunk_limit")), c_uint8(0)
        if self._run("ZuFunc_StartUpgrade", size, byref(word), byref(limit), byref(state), timeout=timeout):
            return UpgradeStart(word.value, limit.value, state.value)
        return None

    def write_upgrade_data(self, position: int, data: bytes, *, timeout: Optional[float] = None) -> Optional[int]:
        """0xF2: one chunk (at most 60 bytes; more gives InvalidArgument from the library) at a
        24-bit position; returns the position the device answered with."""
        position = _check.integer(position, "position", 0, 0xFFFFFF)
        data = _check.byte_string(data, "data")
        if len(data) > 255:
            raise errors.InvalidArgument(errors.NULL_ARGUMENT, "ZuFunc_WriteUpgradeData")
        buffer = (c_uint8 * max(1, len(data))).from_buffer_copy(data.ljust(1, b"\0"))
        answered = c_uint32(0)
        if self._run("ZuFunc_WriteUpgradeData", position, buffer, len(data), byref(answered), timeout=timeout):
            return answered.value
        return None

    def finish_upgrade(self, value: int, *, timeout: Optional[float] = None) -> Optional[UpgradeFinish]:
        """0xF3: closes the transfer with a 32-bit value (the virtual gripper expects the image's
        CRC-32). A non-zero finish status raises Refused whose details is the UpgradeFinish."""
        word, status = c_uint32(_check.u32(value, "value")), c_uint32(0)
        if self._run("ZuFunc_FinishUpgrade", byref(word), byref(status), timeout=timeout,
                     details=lambda: UpgradeFinish(word.value, status.value)):
            return UpgradeFinish(word.value, status.value)
        return None

    # -- device parameters

    def recover(self, word: int, *, timeout: Optional[float] = None) -> None:
        """0xEA {word}: recovers parameters. A refusal raises Refused whose details is the device's
        32-bit answer."""
        w = c_uint32(_check.u32(word, "word"))
        self._run("ZuParam_Recover", byref(w), timeout=timeout, details=lambda: w.value)

    def set_canfd_baud_rate(self, nominal: int, data: int, *, timeout: Optional[float] = None) -> None:
        self._run("ZuParam_SetCanFDBaudRate", _check.u32(nominal, "nominal"), _check.u32(data, "data"),
                  timeout=timeout)

    def set_id(self, new_id: int, word: int = 0, *, timeout: Optional[float] = None,
               follow: bool = True) -> None:
        """0xE9 {new_id, word}: sets the device identifier. On success this Gripper talks to new_id
        from then on (follow=False keeps the old one). A refusal raises Refused whose details is the
        device's 32-bit reason."""
        new_id = _check.u8(new_id, "new_id")
        w = c_uint32(_check.u32(word, "word"))
        sent_only = not self._run("ZuParam_SetID", new_id, byref(w), timeout=timeout, details=lambda: w.value)
        if follow and not sent_only:
            self.device_id = new_id

    def set_rs485_baud_rate(self, rate: int, *, timeout: Optional[float] = None) -> None:
        self._run("ZuParam_SetRS485BaudRate", _check.u32(rate, "rate"), timeout=timeout)

    def set_update_rate(self, rate: int, *, timeout: Optional[float] = None) -> Optional[bytes]:
        """0xEE {rate}: periodic status frames per second; returns the reply's bytes. A refusal
        raises Refused whose details is the reply."""
        copy = (c_uint8 * records.FRAME_DATA_SIZE)()
        reply = lambda: bytes(copy)  # noqa: E731
        sent = self._run("ZuParam_SetUpateRate", _check.u16(rate, "rate"), copy, timeout=timeout, details=reply)
        return reply() if sent else None

    # -- listeners

    def listen_status(self, callback: Optional[Callable[[MotionStatus], None]] = None, *, code: int = 0xCF,
                      queue_size: int = 1024) -> "StatusListener":
        """A StatusListener for the device's periodic status frames (code 0xCF from 0x100 + id)."""
        return StatusListener(self, callback, code=code, queue_size=queue_size)

    def listen_force_reports(self, callback: Optional[Callable[[ForceReport], None]] = None, *,
                             queue_size: int = 1024) -> "ForceReportListener":
        """A listener for the device's force report frames (0xD1), items are ForceReport."""
        return ForceReportListener(self, callback, queue_size=queue_size)


# The exports that set the gripper moving: an interrupted call of one is followed by a stop.
_MOTION_STARTS = frozenset(("ZuGripper_HomeControl", "ZuGripper_Home_Control", "ZuGripper_ApplyMotionList"))


def _starts_motion(name, args) -> bool:
    if name == "ZuGripper_MotionControl":
        return getattr(args[0], "_obj", None) is not None and args[0]._obj.byte0 != 0  # mode 0 only queries
    return name in _MOTION_STARTS


def _point(index) -> CalibrationPoint:
    return CalibrationPoint(_check.u8(index, "index"))

