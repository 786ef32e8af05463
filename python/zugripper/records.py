# SPDX-License-Identifier: Apache-2.0
"""ctypes mirrors of the library's public records, byte for byte.

The layouts are checked when the module is imported: a mirror whose size or field offsets differ
from the C layout would let the library write past a Python buffer, so the import fails instead.
"""

import ctypes
from ctypes import (CFUNCTYPE, POINTER, Structure, c_int8, c_int16, c_uint8, c_uint16, c_uint32, c_void_p)

# The frame's fields as the wire module and the public header define them (the generated view):
# FD_LENGTHS, the data lengths a CAN FD frame can carry (its DLC codes 0..15; a frame of another
# length is padded with zeros to the next); a ServoFrame identifier with EXTENDED_FLAG set is a
# 29-bit one (SocketCAN's CAN_EFF_FLAG): 0x80000105 is never the 11-bit reply identifier 0x105.
from ._protocol import ANY_ID, EXTENDED_FLAG, EXTENDED_MASK, FD_LENGTHS, MAX_STANDARD_ID, REPLY_ID_OFFSET  # noqa: F401

FRAME_DATA_SIZE = 64


def fd_length(n):
    """The CAN FD length a frame of n data bytes goes out with: the smallest of FD_LENGTHS that
    holds them."""
    for length in FD_LENGTHS:
        if length >= n:
            return length
    raise ValueError("a CAN FD frame carries at most 64 bytes")


class ServoFrame(Structure):
    """One message: data[0] is the command code, len counts the meaningful bytes (0..64)."""
    _fields_ = [("id", c_uint32), ("len", c_uint8), ("data", c_uint8 * FRAME_DATA_SIZE)]

    @classmethod
    def make(cls, frame_id, payload=b"", length=None):
        frame = cls()
        frame.id = frame_id
        payload = bytes(payload)
        if len(payload) > FRAME_DATA_SIZE:
            raise ValueError("a frame carries at most 64 data bytes")
        ctypes.memmove(frame.data, payload, len(payload))
        frame.len = len(payload) if length is None else length
        return frame

    def payload(self):
        """The meaningful bytes, data[0] included (at most 64, whatever len claims)."""
        return bytes(self.data[:min(self.len, FRAME_DATA_SIZE)])

    def __repr__(self):
        return "ServoFrame(id=0x%X, len=%d, data=%s)" % (self.id, self.len, self.payload().hex(" "))


class MotionStatus(Structure):
    """Decoded status: code = data[0], statusHigh = data[1] >> 4, statusLow = data[1] & 0x0F."""
    _fields_ = [("code", c_uint16, 8), ("statusHigh", c_uint16, 4), ("statusLow", c_uint16, 4),
                ("value1", c_int16), ("value2", c_int16), ("value3", c_int16), ("extra", c_uint8 * 16)]


class HookSlot(Structure):
    pass


class ListenSlot(Structure):
    pass


SendFrameFn = CFUNCTYPE(c_int8, ServoFrame)
HookCallbackFn = CFUNCTYPE(None, ServoFrame, POINTER(HookSlot))
ListenCallbackFn = CFUNCTYPE(None, ServoFrame, POINTER(ListenSlot))

HookSlot._fields_ = [("inUse", c_uint8), ("ttl", c_uint8), ("frame", POINTER(ServoFrame)),
                     ("callback", HookCallbackFn)]
ListenSlot._fields_ = [("inUse", c_uint8), ("ttl", c_uint8), ("frame", POINTER(ServoFrame)),
                       ("callback", ListenCallbackFn), ("status", MotionStatus), ("spare", c_uint8 * 48)]


class ServoBus(Structure):
    """The bus handle: zeroed, capacities set, then given to ZuGripper_BusInit."""
    _fields_ = [("tickCounter", POINTER(c_uint16)), ("tickModulus", c_uint16), ("hookCapacity", c_uint16),
                ("listenCapacity", c_uint16), ("hooks", POINTER(HookSlot)), ("listens", POINTER(ListenSlot)),
                ("sendFrame", SendFrameFn)]


class MotionCommand(Structure):
    _pack_ = 1
    _fields_ = [("byte0", c_uint8), ("word1", c_uint16), ("word2", c_uint16), ("word3", c_uint16)]


class ForceReport(Structure):
    _pack_ = 1
    _fields_ = [("byte0", c_uint8), ("readings", c_uint16 * 8)]


class TouchCalibrationPoint(Structure):
    _pack_ = 1
    _fields_ = [("pointIndex", c_uint8), ("pointByte1", c_uint8), ("pointByte2", c_uint8),
                ("pointWord3", c_uint16), ("pointWord5", c_uint16), ("pointWord7", c_uint16),
                ("pointWord9", c_uint16), ("pointByte11", c_uint8)]


class PidGains(Structure):
    _fields_ = [("kp", c_uint16), ("ki", c_uint16), ("kd", c_uint16)]


class CommMode(Structure):
    _fields_ = [("bytes", c_uint8 * 4)]


PUBLIC_RECORDS = (ServoFrame, MotionStatus, HookSlot, ListenSlot, ServoBus, MotionCommand, ForceReport,
                  TouchCalibrationPoint, PidGains, CommMode)


def _expected_layouts():
    """The C layouts the header asserts, for this platform's pointer size."""
    p = ctypes.sizeof(c_void_p)
    bus_tables = (p + 6 + p - 1) // p * p  # three uint16 after the counter pointer, then alignment
    return {
        ServoFrame: (72, {"id": 0, "len": 4, "data": 5}),
        MotionStatus: (24, {"value1": 2, "value2": 4, "value3": 6, "extra": 8}),
        HookSlot: (3 * p, {"inUse": 0, "ttl": 1, "frame": p, "callback": 2 * p}),
        ListenSlot: ((3 * p + 72 + p - 1) // p * p,
                     {"inUse": 0, "ttl": 1, "frame": p, "callback": 2 * p, "status": 3 * p, "spare": 3 * p + 24}),
        ServoBus: (bus_tables + 3 * p, {"tickCounter": 0, "tickModulus": p, "hookCapacity": p + 2,
                                        "listenCapacity": p + 4, "hooks": bus_tables, "listens": bus_tables + p,
                                        "sendFrame": bus_tables + 2 * p}),
        MotionCommand: (7, {"byte0": 0, "word1": 1, "word2": 3, "word3": 5}),
        ForceReport: (17, {"byte0": 0, "readings": 1}),
        TouchCalibrationPoint: (12, {"pointIndex": 0, "pointByte1": 1, "pointByte2": 2, "pointWord3": 3,
                                     "pointWord5": 5, "pointWord7": 7, "pointWord9": 9, "pointByte11": 11}),
        PidGains: (6, {"kp": 0, "ki": 2, "kd": 4}),
        CommMode: (4, {"bytes": 0}),
    }


def layout_of(record):
    """(size, {field: offset}) of a ctypes record, bit-fields left out."""
    fields = {}
    for entry in record._fields_:
        if len(entry) == 2:
            fields[entry[0]] = getattr(record, entry[0]).offset
    return ctypes.sizeof(record), fields


def check_layouts(expected=None):
    """Raises ImportError naming the first record whose layout differs from the C one."""
    for record, (size, offsets) in (expected or _expected_layouts()).items():
        actual_size, actual = layout_of(record)
        wrong = {name: (actual.get(name), offset) for name, offset in offsets.items() if actual.get(name) != offset}
        if actual_size != size or wrong:
            raise ImportError("zugripper: the ctypes mirror of %s does not match the C layout (size %d, expected %d; "
                              "offsets (mirror, C) %r)" % (record.__name__, actual_size, size, wrong))
    status = MotionStatus(code=0xCF, statusHigh=0x5, statusLow=0xA)
    if bytes(status)[:2] != b"\xcf\xa5":
        raise ImportError("zugripper: the MotionStatus bit-fields are not laid out as the C compiler lays them")


check_layouts()
