# SPDX-License-Identifier: Apache-2.0
"""The values the binding exchanges with the device, as Python records: results of commands and
listeners, and the records commands take. Input records check every field when they are made."""

import dataclasses
import enum
from typing import Any, Dict, Optional, Tuple

from . import _check
from ._protocol import MOTION_STATES as _STATE_NAMES, STATUS_EXTRAS, STATUS_FLAGS, UNKNOWN_STATE


class MotionState(enum.IntEnum):
    """The device's motion state, the high nibble of its status byte. str() is the name the
    zugripper tool shows ("idle", "moving", ...); a state also compares equal to that name, so
    code written against the names keeps working. A nibble the device defines no state for is a
    member of its own whose name is "unknown"."""
    IDLE = 0
    MOVING = 1
    HOLDING = 2
    HOMING = 3
    FAULT = 4
    BRAKED = 5

    @classmethod
    def _missing_(cls, value: object) -> "Optional[MotionState]":
        if isinstance(value, int) and not isinstance(value, bool) and 0 <= value <= 0xF:
            member = int.__new__(cls, value)
            member._name_ = "UNKNOWN"
            member._value_ = value
            return member
        return None

    @property
    def label(self) -> str:
        """The name the tool shows (the protocol table's), "unknown" for an undefined one."""
        return _STATE_NAMES.get(int(self), UNKNOWN_STATE)

    def __str__(self) -> str:
        return self.label

    def __format__(self, format_spec: str) -> str:
        return format(self.label, format_spec)

    def __eq__(self, other: object) -> bool:
        if isinstance(other, str):
            return other == self.label
        return int(self) == other

    __hash__ = int.__hash__


class StatusFlag(enum.IntFlag):
    """The four flags of the status byte's low nibble. `name in flags` accepts the flag names of
    the tool's JSON output ("enabled", "homed", "target-reached", "fault-pending") too."""
    ENABLED = 0x1
    HOMED = 0x2
    TARGET_REACHED = 0x4
    FAULT_PENDING = 0x8

    @property
    def names(self) -> Tuple[str, ...]:
        """The names of the flags set, as the tool's JSON output lists them."""
        return tuple(label for bit, label, _, _ in STATUS_FLAGS if self & bit)

    def marks(self) -> str:
        """The flags as the tool's status line shows them: [enabled] or [disabled], then [homed],
        [reached] and [FAULT] for those set."""
        return "".join(mark if self & bit else off for bit, _, mark, off in STATUS_FLAGS)

    def __contains__(self, other: object) -> bool:
        if isinstance(other, str):
            return other in self.names
        return super().__contains__(other)  # type: ignore[operator]


# The names as plain values, as before the enumerations.
MOTION_STATES = {int(state): state.label for state in MotionState}
FLAG_ENABLED, FLAG_HOMED, FLAG_TARGET_REACHED, FLAG_FAULT_PENDING = (int(f) for f in StatusFlag)
FLAG_NAMES = tuple((bit, label) for bit, label, _, _ in STATUS_FLAGS)


def _extra(extra: bytes, name: str) -> int:
    """The field called name of the status's extra bytes, as the protocol table lays it out."""
    at, size, _ = STATUS_EXTRAS[name]
    return int.from_bytes(extra[at:at + size], "little")


def _in_units(extra: bytes, name: str) -> float:
    return _extra(extra, name) / STATUS_EXTRAS[name][2]


@dataclasses.dataclass(frozen=True)
class MotionStatus:
    """A status frame (motion reply, motor information or a periodic status frame).

    The raw fields are what the library decoded: code, status_high and status_low (the nibbles of
    data[1]), the signed words value1..value3 and the 16 extra bytes. The properties read them as
    the device defines them: state and flags from the nibbles, position, speed and current from the
    words, target, force limit, fault code, temperature and voltage from the extra bytes."""
    code: int
    status_high: int
    status_low: int
    value1: int
    value2: int
    value3: int
    extra: bytes

    @classmethod
    def from_c(cls, s: Any) -> "MotionStatus":
        return cls(s.code, s.statusHigh, s.statusLow, s.value1, s.value2, s.value3, bytes(s.extra))

    @property
    def state(self) -> MotionState:
        """The motion state (a MotionState: str() gives the tool's name, idle, moving, holding,
        homing, fault, braked or unknown)."""
        return MotionState(self.status_high)

    @property
    def flags(self) -> StatusFlag:
        """The flags set (a StatusFlag: ENABLED, HOMED, TARGET_REACHED, FAULT_PENDING);
        flags.names lists them as the tool's JSON output does."""
        return StatusFlag(self.status_low & 0xF)

    @property
    def enabled(self) -> bool:
        return bool(self.status_low & StatusFlag.ENABLED)

    @property
    def homed(self) -> bool:
        return bool(self.status_low & StatusFlag.HOMED)

    @property
    def target_reached(self) -> bool:
        return bool(self.status_low & StatusFlag.TARGET_REACHED)

    @property
    def fault_pending(self) -> bool:
        return bool(self.status_low & StatusFlag.FAULT_PENDING)

    @property
    def in_motion(self) -> bool:
        """True while the device moves or homes."""
        return self.status_high in (MotionState.MOVING, MotionState.HOMING)

    @property
    def position(self) -> int:
        """Finger position in encoder counts (value1)."""
        return self.value1

    @property
    def speed(self) -> int:
        """Counts per second, negative while opening (value2)."""
        return self.value2

    @property
    def current(self) -> int:
        """Motor current in mA (value3)."""
        return self.value3

    @property
    def target(self) -> int:
        return _extra(self.extra, "target")

    @property
    def force_limit(self) -> int:
        return _extra(self.extra, "force_limit")

    @property
    def fault(self) -> int:
        """The device's fault code, 0 for none."""
        return _extra(self.extra, "fault")

    @property
    def temperature_c(self) -> float:
        return _in_units(self.extra, "temperature_c")

    @property
    def voltage_v(self) -> float:
        return _in_units(self.extra, "voltage_v")

    def decoded(self) -> Dict[str, Any]:
        """The decoded fields as a dict, the keys the tool's JSON output uses."""
        return {"state": self.state.label, "state_code": self.status_high, "flags": list(self.flags.names),
                "flag_bits": self.status_low, "position": self.position, "speed": self.speed,
                "current": self.current, "target": self.target, "force_limit": self.force_limit,
                "fault": self.fault, "temperature_c": self.temperature_c, "voltage_v": self.voltage_v}

    def __str__(self) -> str:
        """The tool's status line: state, position, speed, current and the flags' marks."""
        return "%-8s position %6d  speed %6d  current %5d  %s" % (
            self.state.label, self.position, self.speed, self.current, self.flags.marks())


@dataclasses.dataclass(frozen=True)
class ForceReport:
    """A force report (0xD1): the mode byte and the eight 16-bit readings."""
    byte0: int
    readings: Tuple[int, ...]

    @classmethod
    def from_c(cls, r: Any) -> "ForceReport":
        return cls(r.byte0, tuple(r.readings))


@dataclasses.dataclass(frozen=True)
class PidGains:
    """The three gains of one control loop, each a 16-bit unsigned value."""
    kp: int
    ki: int
    kd: int

    def __post_init__(self) -> None:
        for name in ("kp", "ki", "kd"):
            object.__setattr__(self, name, _check.u16(getattr(self, name), "PidGains." + name))


@dataclasses.dataclass(frozen=True)
class CalibrationPoint:
    """A touch calibration point; segment 1 fills byte1, byte2, word3, word5, segment 2 the rest.
    Byte fields hold 0..255, word fields 0..65535."""
    index: int
    byte1: int = 0
    byte2: int = 0
    word3: int = 0
    word5: int = 0
    word7: int = 0
    word9: int = 0
    byte11: int = 0

    def __post_init__(self) -> None:
        for field in dataclasses.fields(self):
            check = _check.u16 if field.name.startswith("word") else _check.u8
            object.__setattr__(self, field.name, check(getattr(self, field.name), "CalibrationPoint." + field.name))

    def to_c(self) -> Any:
        from .records import TouchCalibrationPoint
        return TouchCalibrationPoint(self.index, self.byte1, self.byte2, self.word3, self.word5, self.word7,
                                     self.word9, self.byte11)

    @classmethod
    def from_c(cls, p: Any) -> "CalibrationPoint":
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
    """What the upgrade start (0xF1) agreed: the device's transfer word, the chunk limit and the
    first upgrade state it reported."""
    transfer_word: int
    chunk_limit: int
    state: int


@dataclasses.dataclass(frozen=True)
class UpgradeFinish:
    """The upgrade finish (0xF3) answer: the device's 32-bit value and its finish status (0 success)."""
    value: int
    status: int


__all__ = ["MotionState", "StatusFlag", "MotionStatus", "ForceReport", "PidGains", "CalibrationPoint", "Polynomial", "LogUploadStart",
           "UpgradeStart", "UpgradeFinish", "MOTION_STATES", "FLAG_NAMES"]
