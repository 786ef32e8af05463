# SPDX-License-Identifier: Apache-2.0
"""The values the binding exchanges with the device, as Python records: results of commands and
listeners, and the records commands take. Input records check every field when they are made."""

import dataclasses
from typing import Tuple

from . import _check

# The device's motion states (high nibble of its status byte) and flags (low nibble), named as the
# zugripper tool shows them.
MOTION_STATES = {0: "idle", 1: "moving", 2: "holding", 3: "homing", 4: "fault", 5: "braked"}
FLAG_ENABLED, FLAG_HOMED, FLAG_TARGET_REACHED, FLAG_FAULT_PENDING = 0x1, 0x2, 0x4, 0x8
FLAG_NAMES = ((FLAG_ENABLED, "enabled"), (FLAG_HOMED, "homed"), (FLAG_TARGET_REACHED, "target-reached"),
              (FLAG_FAULT_PENDING, "fault-pending"))


def _extra16(extra: bytes, at: int) -> int:
    return extra[at] | extra[at + 1] << 8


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
    def from_c(cls, s) -> "MotionStatus":
        return cls(s.code, s.statusHigh, s.statusLow, s.value1, s.value2, s.value3, bytes(s.extra))

    @property
    def state(self) -> str:
        """The motion state's name: idle, moving, holding, homing, fault, braked (else unknown)."""
        return MOTION_STATES.get(self.status_high, "unknown")

    @property
    def flags(self) -> Tuple[str, ...]:
        """Names of the flags set: enabled, homed, target-reached, fault-pending."""
        return tuple(name for bit, name in FLAG_NAMES if self.status_low & bit)

    @property
    def enabled(self) -> bool:
        return bool(self.status_low & FLAG_ENABLED)

    @property
    def homed(self) -> bool:
        return bool(self.status_low & FLAG_HOMED)

    @property
    def target_reached(self) -> bool:
        return bool(self.status_low & FLAG_TARGET_REACHED)

    @property
    def fault_pending(self) -> bool:
        return bool(self.status_low & FLAG_FAULT_PENDING)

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
        return _extra16(self.extra, 0)

    @property
    def force_limit(self) -> int:
        return _extra16(self.extra, 2)

    @property
    def fault(self) -> int:
        """The device's fault code, 0 for none."""
        return self.extra[4]

    @property
    def temperature_c(self) -> float:
        return _extra16(self.extra, 6) / 10.0

    @property
    def voltage_v(self) -> float:
        return _extra16(self.extra, 8) / 10.0

    def decoded(self) -> dict:
        """The decoded fields as a dict, the keys the tool's JSON output uses."""
        return {"state": self.state, "state_code": self.status_high, "flags": list(self.flags),
                "flag_bits": self.status_low, "position": self.position, "speed": self.speed,
                "current": self.current, "target": self.target, "force_limit": self.force_limit,
                "fault": self.fault, "temperature_c": self.temperature_c, "voltage_v": self.voltage_v}

    def __str__(self) -> str:
        marks = "".join("[%s]" % f for f in self.flags if f != "enabled")
        return "%-8s position %6d  speed %6d  current %5d  %s%s" % (
            self.state, self.position, self.speed, self.current, "[enabled]" if self.enabled else "[disabled]",
            marks)


@dataclasses.dataclass(frozen=True)
class ForceReport:
    byte0: int
    readings: Tuple[int, ...]

    @classmethod
    def from_c(cls, r) -> "ForceReport":
        return cls(r.byte0, tuple(r.readings))


@dataclasses.dataclass(frozen=True)
class PidGains:
    """The three gains of one control loop, each a 16-bit unsigned value."""
    kp: int
    ki: int
    kd: int

    def __post_init__(self):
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

    def __post_init__(self):
        for field in dataclasses.fields(self):
            check = _check.u16 if field.name.startswith("word") else _check.u8
            object.__setattr__(self, field.name, check(getattr(self, field.name), "CalibrationPoint." + field.name))

    def to_c(self):
        from .records import TouchCalibrationPoint
        return TouchCalibrationPoint(self.index, self.byte1, self.byte2, self.word3, self.word5, self.word7,
                                     self.word9, self.byte11)

    @classmethod
    def from_c(cls, p) -> "CalibrationPoint":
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


__all__ = ["MotionStatus", "ForceReport", "PidGains", "CalibrationPoint", "Polynomial", "LogUploadStart",
           "UpgradeStart", "UpgradeFinish", "MOTION_STATES", "FLAG_NAMES"]
