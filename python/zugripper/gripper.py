"""The Gripper class: one method per command export, typed arguments, named results, timeouts in
seconds, and exceptions instead of result codes."""

import dataclasses
import struct
from ctypes import byref, c_float, c_uint8, c_uint16, c_uint32
from typing import Optional, Tuple

from . import errors, records
from ._library import lib

SERIAL_SIZE = 36
VERSION_SIZE = 64
LOG_READ_MAX = 4


@dataclasses.dataclass(frozen=True)
class MotionStatus:
    """A decoded status frame. The library gives the values no meaning; the device does (the
    virtual gripper: state in status_high, flags in status_low, position, speed and current)."""
    code: int
    status_high: int
    status_low: int
    value1: int
    value2: int
    value3: int
    extra: bytes

    @classmethod
    def from_c(cls, s):
        return cls(s.code, s.statusHigh, s.statusLow, s.value1, s.value2, s.value3, bytes(s.extra))


@dataclasses.dataclass(frozen=True)
class ForceReport:
    byte0: int
    readings: Tuple[int, ...]

    @classmethod
    def from_c(cls, r):
        return cls(r.byte0, tuple(r.readings))


@dataclasses.dataclass(frozen=True)
class PidGains:
    kp: int
    ki: int
    kd: int


@dataclasses.dataclass(frozen=True)
class CalibrationPoint:
    """A touch calibration point; segment 1 fills byte1, byte2, word3, word5, segment 2 the rest."""
    index: int
    byte1: int = 0
    byte2: int = 0
    word3: int = 0
    word5: int = 0
    word7: int = 0
    word9: int = 0
    byte11: int = 0

    def to_c(self):
        return records.TouchCalibrationPoint(self.index, self.byte1, self.byte2, self.word3, self.word5, self.word7,
                                             self.word9, self.byte11)

    @classmethod
    def from_c(cls, p):
        return cls(p.pointIndex, p.pointByte1, p.pointByte2, p.pointWord3, p.pointWord5, p.pointWord7, p.pointWord9,
                   p.pointByte11)


@dataclasses.dataclass(frozen=True)
class Polynomial:
    """A calibration coefficient entry; coefficient_bits is the IEEE 754 single as it travelled."""
    second: int
    coefficient: float
    coefficient_bits: int
    trailer: int


@dataclasses.dataclass(frozen=True)
class LogUploadStart:
    """What the upload start reported. A field the reply was too short to carry keeps its start
    value: state and total 0, chunk_limit the proposed one."""
    state: int
    total: int
    chunk_limit: int


@dataclasses.dataclass(frozen=True)
class UpgradeStart:
    transfer_word: int
    chunk_limit: int
    state: int


@dataclasses.dataclass(frozen=True)
class UpgradeFinish:
    value: int
    status: int


_UNSIGNED_MAX = {c_uint8: 0xFF, c_uint16: 0xFFFF, c_uint32: 0xFFFFFFFF}


def _check_fits(value, ctype, what, command):
    """Raises ValueError when an integer does not fit the unsigned C type it is passed as."""
    limit = _UNSIGNED_MAX.get(ctype)
    if limit is not None and isinstance(value, int) and not 0 <= value <= limit:
        raise ValueError("%s: %s is %d, outside 0..%d" % (command, what, value, limit))


def _unsigned(ctype, value, what, command):
    _check_fits(value, ctype, what, command)
    return ctype(value)


def _u16_pair(value):
    return (value & 0xFF, (value >> 8) & 0xFF)


class Gripper:
    """One device on a transport (SimTransport, CanTransport, or any Transport).

    timeout: default wait for a reply, in seconds; each method takes its own timeout too. A timeout
    of 0 sends the request and returns None at once without waiting (send only).
    Every failure raises a ZuGripperError subclass carrying the result code.
    """

    def __init__(self, transport, device_id=5, timeout=0.1):
        self.transport = transport
        self.device_id = device_id
        self.timeout = timeout

    # -- plumbing

    def ticks(self, timeout):
        return self.transport.seconds_to_ticks(self.timeout if timeout is None else timeout)

    def _run(self, name, *args, timeout=None, details=None, device_id=None):
        """Runs one export: (bus, device, *args, ticks). Returns False for send only, True when the
        outputs were written; raises for any other result. details() builds what the device
        delivered with a refusal."""
        ticks = self.ticks(timeout)
        bus = self.transport.bus
        if bus is None:
            raise ValueError("the transport is closed")
        export = getattr(lib, name)
        call = (bus, self.device_id if device_id is None else device_id, *args, ticks)
        # ctypes keeps only the low bits of an integer that overflows its parameter: device 261
        # would quietly become device 5 and a word of 70000 another word, so nothing out of range
        # is sent at all.
        for position, (value, ctype) in enumerate(zip(call, export.argtypes)):
            _check_fits(value, ctype, "device_id" if position == 1 else "argument %d" % (position - 1), name)
        code = export(*call)
        if code != errors.OK:
            raise errors.error_for(code, name, details() if details and code == errors.REFUSED else None)
        return ticks != 0

    def _read16(self, name, timeout):
        out = c_uint16()
        return out.value if self._run(name, byref(out), timeout=timeout) else None

    # -- motion (0xCF)

    def motion_control(self, byte0, word1=0, word2=0, word3=0, *, timeout=None) -> Optional[MotionStatus]:
        """0xCF: sends the motion command (byte0, three 16-bit words) and returns the status reply.
        The virtual gripper reads byte0 as mode (0 query, 1 move) and the words as target, speed
        and force limit."""
        for field, value in (("byte0", byte0), ("word1", word1), ("word2", word2), ("word3", word3)):
            _check_fits(value, c_uint8 if field == "byte0" else c_uint16, field, "ZuGripper_MotionControl")
        command = records.MotionCommand(byte0, word1, word2, word3)
        status = records.MotionStatus()
        if self._run("ZuGripper_MotionControl", byref(command), byref(status), timeout=timeout):
            return MotionStatus.from_c(status)
        return None

    # -- gripper actions

    def set_motion_enable(self, value, *, timeout=None):
        """0xC0: enables (1) or disables (0) motion."""
        self._run("ZuGripper_SetMotionEnable", int(value), timeout=timeout)

    def home(self, value=0, *, timeout=None):
        """0xC9 {value}: homing."""
        self._run("ZuGripper_HomeControl", value, timeout=timeout)

    def home_default(self, *, timeout=None):
        """0xC9 {0}: homing with value 0 (ZuGripper_Home_Control)."""
        self._run("ZuGripper_Home_Control", 0, timeout=timeout)

    def emergency_brake_release(self, value, *, timeout=None):
        """0xCC {value}, strict reply."""
        self._run("ZuGripper_EmergencyBrakeRelease", value, timeout=timeout)

    def stop(self, value=0, *, timeout=None):
        """0xCC {value}: the brake frame with a flag-only reply."""
        self._run("ZuGripper_Stop", value, timeout=timeout)

    def clear_fault(self, *, timeout=None):
        """0xA7: clears a pending fault."""
        self._run("ZuGripper_ClearFault", timeout=timeout)

    def execute_internal_action(self, *, timeout=None):
        """0xBF, strict reply."""
        self._run("ZuGripper_ExecuteInternalAction", 0, timeout=timeout)

    def persist_and_apply_settings(self, *, timeout=None) -> Optional[int]:
        """0xBF, reply untested: returns data[1] | data[2] << 8."""
        return self._read16("ZuGripper_PersistAndApplyGripperSettings", timeout)

    # -- motion curves and lists

    def set_motion_curve(self, curve, *, timeout=None):
        self._run("ZuGripper_SetMotionCurve", curve, timeout=timeout)

    def get_motion_curve(self, *, timeout=None) -> Optional[int]:
        out = c_uint8()
        return out.value if self._run("ZuGripper_GetMotionCurve", byref(out), timeout=timeout) else None

    def apply_motion_list(self, first, second, *, timeout=None):
        self._run("ZuGripper_ApplyMotionList", first, second, timeout=timeout)

    # -- force report

    def set_force_report(self, first, second, *, timeout=None) -> Optional[ForceReport]:
        """0xD1 {first, second}: configures the force report; the reply is itself a report."""
        settings = (c_uint8 * 2)(first, second)
        report = records.ForceReport()
        if self._run("ZuGripper_SetMotionForceReport", settings, byref(report), timeout=timeout):
            return ForceReport.from_c(report)
        return None

    # -- control parameters

    def set_control_param(self, first, second, *, timeout=None):
        self._run("ZuGripper_SetControlParam", (c_uint8 * 2)(first, second), timeout=timeout)

    def control_write(self, value, *, timeout=None):
        """0xCA {0x02, value}."""
        self._run("ZuGripper_Control_Write", value, timeout=timeout)

    def get_control_param(self, *, timeout=None) -> Optional[Tuple[int, int]]:
        out = (c_uint8 * 2)()
        return (out[0], out[1]) if self._run("ZuGripper_GetControlParam", out, timeout=timeout) else None

    def control_read(self, *, timeout=None) -> Optional[int]:
        """0xCB {0x02}: the 16-bit control word."""
        return self._read16("ZuGripper_Control_Read", timeout)

    def choice_read(self, *, timeout=None) -> Optional[int]:
        """0xCB: data[3] of the control parameter reply (ZuGripper_Chioce_Read)."""
        return self._read16("ZuGripper_Chioce_Read", timeout)

    # -- PID loops

    def _get_pid(self, name, timeout):
        gains = records.PidGains()
        return PidGains(gains.kp, gains.ki, gains.kd) if self._run(name, byref(gains), timeout=timeout) else None

    def _set_pid(self, name, gains, timeout):
        gains = records.PidGains(gains.kp, gains.ki, gains.kd)
        self._run(name, byref(gains), timeout=timeout)

    def get_position_pid(self, *, timeout=None) -> Optional[PidGains]:
        return self._get_pid("ZuGripper_GetMotorPositionPid", timeout)

    def get_speed_pid(self, *, timeout=None) -> Optional[PidGains]:
        return self._get_pid("ZuGripper_GetMotorSpeedPid", timeout)

    def get_current_pid(self, *, timeout=None) -> Optional[PidGains]:
        return self._get_pid("ZuGripper_GetMotorCurrentPid", timeout)

    def set_position_pid(self, gains: PidGains, *, timeout=None):
        self._set_pid("ZuGripper_SetMotorPositionPid", gains, timeout)

    def set_speed_pid(self, gains: PidGains, *, timeout=None):
        self._set_pid("ZuGripper_SetMotorSpeedPid", gains, timeout)

    def set_current_pid(self, gains: PidGains, *, timeout=None):
        self._set_pid("ZuGripper_SetMotorCurrentPid", gains, timeout)

    # -- protection and pure current

    def get_protection(self, *, timeout=None) -> Optional[int]:
        return self._read16("ZuGripper_GetProtectionCfg", timeout)

    def check_protection(self, *, timeout=None):
        """0xA8 with a flag-only reply (ZuGripper_Read_Protoctl): raises when the device refuses."""
        self._run("ZuGripper_Read_Protoctl", timeout=timeout)

    def set_protection(self, value, *, timeout=None):
        self._run("ZuGripper_SetProtectionCfg", value, timeout=timeout)

    def apply_protection(self, *, timeout=None):
        """0xA9 without payload, flag-only reply (ZuGripper_Set_Protoctl)."""
        self._run("ZuGripper_Set_Protoctl", timeout=timeout)

    def set_pure_current(self, value, *, timeout=None):
        self._run("ZuGripper_SetPureCurrentControl", value, timeout=timeout)

    # -- readings (strict readers check the reply; the untested twins take whatever came)

    def iq_current(self, *, timeout=None) -> Optional[int]:
        return self._read16("ZuGripper_GetIqCurrent", timeout)

    def encoder_now(self, *, timeout=None) -> Optional[int]:
        return self._read16("ZuGripper_GetEncoderNow", timeout)

    def stroke(self, *, timeout=None) -> Optional[int]:
        return self._read16("ZuGripper_GetStroke", timeout)

    def encoder_limit(self, *, timeout=None) -> Optional[int]:
        return self._read16("ZuGripper_GetEncoderLimit", timeout)

    def stroke_limit(self, *, timeout=None) -> Optional[int]:
        return self._read16("ZuGripper_GetStroke_Limit", timeout)

    def encoder_rated(self, *, timeout=None) -> Optional[int]:
        return self._read16("ZuGripper_GetEncoderRated", timeout)

    def read_encoder_value(self, *, timeout=None) -> Optional[int]:
        return self._read16("ZuGripperReadEncoderValue", timeout)

    def set_encoder_rated(self, value, *, timeout=None):
        self._run("ZuGripper_SetEncoderRated", value, timeout=timeout)

    # -- communication mode

    def set_comm_mode(self, mode: bytes, *, timeout=None):
        mode = bytes(mode)
        if len(mode) != 4:
            raise ValueError("the communication mode is four bytes")
        c = records.CommMode()
        c.bytes[:] = list(mode)
        self._run("ZuGripper_SetCommMode", byref(c), timeout=timeout)

    def get_comm_mode(self, *, timeout=None) -> Optional[bytes]:
        c = records.CommMode()
        return bytes(c.bytes) if self._run("ZuGripper_GetCommMode", byref(c), timeout=timeout) else None

    # -- touch-sensor calibration

    def calibrate_touch_sensor(self, *, timeout=None):
        self._run("ZuGripper_CalibrateTouchSensor", timeout=timeout)

    def touch_calibration_adc(self, *, timeout=None) -> Optional[int]:
        return self._read16("ZuGripper_GetTouchCalibrationAdc", timeout)

    def _segment(self, name, point, timeout):
        c = point.to_c()
        return CalibrationPoint.from_c(c) if self._run(name, byref(c), timeout=timeout) else None

    def get_calibration_point_segment1(self, index, *, timeout=None) -> Optional[CalibrationPoint]:
        """0xB1: byte1, byte2, word3 and word5 of the point; the other fields are 0."""
        return self._segment("ZuGripper_GetCalibrationPointSegment1", CalibrationPoint(index), timeout)

    def get_calibration_point_segment2(self, index, *, timeout=None) -> Optional[CalibrationPoint]:
        """0xB2: word7, word9 and byte11 of the point; the other fields are 0."""
        return self._segment("ZuGripper_GetCalibrationPointSegment2", CalibrationPoint(index), timeout)

    def get_calibration_point(self, index, *, timeout=None) -> Optional[CalibrationPoint]:
        """Both segments of a point, one exchange each."""
        first = self._segment("ZuGripper_GetCalibrationPointSegment1", CalibrationPoint(index), timeout)
        if first is None:
            return None
        return self._segment("ZuGripper_GetCalibrationPointSegment2", first, timeout)

    def set_calibration_point(self, point: CalibrationPoint, *, timeout=None):
        """0xB0: sends index, word5, word9 and byte11 of the point."""
        c = point.to_c()
        self._run("ZuGripper_SetCalibrationPoint", byref(c), timeout=timeout)

    def set_calibration_polynomial(self, first, second, coefficient: float, trailer, *, timeout=None):
        self._run("ZuGripper_SetCalibrationPolynomial", first, second, coefficient, trailer, timeout=timeout)

    def get_calibration_polynomial(self, selector, *, timeout=None) -> Optional[Polynomial]:
        second, coefficient, trailer = c_uint8(), c_float(), c_uint8()
        if not self._run("ZuGripper_GetCalibrationPolynomial", selector, byref(second), byref(coefficient),
                         byref(trailer), timeout=timeout):
            return None
        bits = struct.unpack("<I", bytes(coefficient))[0]
        return Polynomial(second.value, coefficient.value, bits, trailer.value)

    # -- identity and reset

    def version(self, *, timeout=None) -> Optional[str]:
        """0xF0: the firmware version text (up to the first zero byte)."""
        raw = self.version_bytes(timeout=timeout)
        return None if raw is None else raw.split(b"\0", 1)[0].decode("utf-8", "replace")

    def version_bytes(self, *, timeout=None) -> Optional[bytes]:
        """0xF0: the 64 bytes the version segments filled."""
        buffer = (c_uint8 * VERSION_SIZE)()
        return bytes(buffer) if self._run("ZuFunc_GetVersion", buffer, timeout=timeout) else None

    def serial_number(self, *, timeout=None) -> Optional[bytes]:
        """0xE6 six times: the 36-byte serial-number code."""
        buffer = (c_uint8 * SERIAL_SIZE)()
        return bytes(buffer) if self._run("ZuFunc_GetSNCode", buffer, timeout=timeout) else None

    def set_serial_number(self, code, *, timeout=None):
        """0xE5 six times: writes the serial-number code (bytes or text, up to 36 bytes, padded with
        zeros)."""
        code = code.encode() if isinstance(code, str) else bytes(code)
        if len(code) > SERIAL_SIZE:
            raise ValueError("a serial-number code holds at most 36 bytes")
        buffer = (c_uint8 * SERIAL_SIZE).from_buffer_copy(code.ljust(SERIAL_SIZE, b"\0"))
        self._run("ZuFunc_SetSNCode", buffer, timeout=timeout)

    def motor_information(self, *, timeout=None) -> Optional[MotionStatus]:
        status = records.MotionStatus()
        return MotionStatus.from_c(status) if self._run("ZuFunc_ReadMotorinformation", byref(status),
                                                        timeout=timeout) else None

    def reset(self, *, timeout=None):
        self._run("ZuFunc_Reset", timeout=timeout)

    # -- device log

    def log_set_enable(self, first, second, *, timeout=None):
        """0xE4: the two log settings (the device answers 0 for success here)."""
        self._run("ZuFunc_LogSetEnable", first, second, timeout=timeout)

    def start_log_upload(self, start=0, chunk_limit=LOG_READ_MAX, *, timeout=None) -> Optional[LogUploadStart]:
        limit = _unsigned(c_uint8, chunk_limit, "chunk_limit", "ZuFunc_StartLogUpload")
        total, state = c_uint32(0), c_uint8(0)
        if self._run("ZuFunc_StartLogUpload", start, byref(limit), byref(total), byref(state), timeout=timeout):
            return LogUploadStart(state.value, total.value, limit.value)
        return None

    def read_log_data(self, position, count=LOG_READ_MAX, *, timeout=None) -> Optional[bytes]:
        """0xE1: count (1..4) log bytes at a 24-bit position."""
        if not 1 <= count <= LOG_READ_MAX:
            raise ValueError("a log read carries 1 to 4 bytes")
        buffer = (c_uint8 * count)()
        return bytes(buffer) if self._run("ZuFunc_ReadLogData", position, buffer, count, timeout=timeout) else None

    def stop_log_upload(self, *, timeout=None) -> Optional[int]:
        value = c_uint32(0)
        return value.value if self._run("ZuFunc_StopLogUpload", byref(value), timeout=timeout) else None

    def clear_log(self, *, timeout=None):
        self._run("ZuFunc_ClearLogData", timeout=timeout)

    # -- firmware upgrade (see zugripper.transfer.upgrade_firmware for the whole transfer)

    def start_upgrade(self, size, transfer_word=0, chunk_limit=60, *, timeout=None) -> Optional[UpgradeStart]:
        """0xF1: announces an image; returns the device's transfer word, the agreed chunk limit and
        the first reported state. timeout bounds each wait, not the whole start."""
        word = _unsigned(c_uint16, transfer_word, "transfer_word", "ZuFunc_StartUpgrade")
        limit, state = _unsigned(c_uint8, chunk_limit, "chunk_limit", "ZuFunc_StartUpgrade"), c_uint8(0)
        if self._run("ZuFunc_StartUpgrade", size, byref(word), byref(limit), byref(state), timeout=timeout):
            return UpgradeStart(word.value, limit.value, state.value)
        return None

    def write_upgrade_data(self, position, data: bytes, *, timeout=None) -> Optional[int]:
        """0xF2: one chunk (at most 60 bytes; more gives InvalidArgument from the library) at a
        24-bit position; returns the position the device answered with."""
        data = bytes(data)
        if len(data) > 255:
            raise errors.InvalidArgument(errors.NULL_ARGUMENT, "ZuFunc_WriteUpgradeData")
        buffer = (c_uint8 * max(1, len(data))).from_buffer_copy(data.ljust(1, b"\0"))
        answered = c_uint32(0)
        if self._run("ZuFunc_WriteUpgradeData", position, buffer, len(data), byref(answered), timeout=timeout):
            return answered.value
        return None

    def finish_upgrade(self, value, *, timeout=None) -> Optional[UpgradeFinish]:
        """0xF3: closes the transfer with a 32-bit value (the virtual gripper expects the image's
        CRC-32). A non-zero finish status raises Refused whose details is the UpgradeFinish."""
        word, status = _unsigned(c_uint32, value, "value", "ZuFunc_FinishUpgrade"), c_uint32(0)
        if self._run("ZuFunc_FinishUpgrade", byref(word), byref(status), timeout=timeout,
                     details=lambda: UpgradeFinish(word.value, status.value)):
            return UpgradeFinish(word.value, status.value)
        return None

    # -- device parameters

    def recover(self, word, *, timeout=None):
        """0xEA {word}: recovers parameters. A refusal raises Refused whose details is the device's
        32-bit answer."""
        w = _unsigned(c_uint32, word, "word", "ZuParam_Recover")
        self._run("ZuParam_Recover", byref(w), timeout=timeout, details=lambda: w.value)

    def set_canfd_baud_rate(self, nominal, data, *, timeout=None):
        self._run("ZuParam_SetCanFDBaudRate", nominal, data, timeout=timeout)

    def set_id(self, new_id, word=0, *, timeout=None, follow=True):
        """0xE9 {new_id, word}: sets the device identifier. On success this Gripper talks to new_id
        from then on (follow=False keeps the old one). A refusal raises Refused whose details is the
        device's 32-bit reason."""
        w = _unsigned(c_uint32, word, "word", "ZuParam_SetID")
        sent_only = not self._run("ZuParam_SetID", new_id, byref(w), timeout=timeout, details=lambda: w.value)
        if follow and not sent_only:
            self.device_id = new_id

    def set_rs485_baud_rate(self, rate, *, timeout=None):
        self._run("ZuParam_SetRS485BaudRate", rate, timeout=timeout)

    def set_update_rate(self, rate, *, timeout=None) -> Optional[bytes]:
        """0xEE {rate}: periodic status frames per second; returns the reply's bytes. A refusal
        raises Refused whose details is the reply."""
        copy = (c_uint8 * records.FRAME_DATA_SIZE)()
        reply = lambda: bytes(copy)  # noqa: E731
        return reply() if self._run("ZuParam_SetUpateRate", rate, copy, timeout=timeout, details=reply) else None

    # -- listeners

    def listen_status(self, callback=None, *, code=0xCF, queue_size=1024):
        """A StatusListener for the device's periodic status frames (code 0xCF from 0x100 + id)."""
        from .listen import StatusListener
        return StatusListener(self, callback, code=code, queue_size=queue_size)

    def listen_force_reports(self, callback=None, *, queue_size=1024):
        """A listener for the device's force report frames (0xD1), items are ForceReport."""
        from .listen import ForceReportListener
        return ForceReportListener(self, callback, queue_size=queue_size)
