# SPDX-License-Identifier: Apache-2.0
"""The virtual gripper, through libzugripper_sim_capi: for tests and development without hardware.

    with zugripper.VirtualGripper(device_id=5) as device, device.loopback() as transport:
        gripper = zugripper.Gripper(transport, device_id=5)

loopback() puts the device behind a ServoBus in the same process (its own receive and tick
threads, 1 ms ticks). CanDevice puts it on a python-can bus instead, answering what it receives
there, so that a CanTransport on another end of that bus drives it as it would a real gripper.
"""

import ctypes
import dataclasses
import os
import sys
import threading
import time
from ctypes import POINTER, Structure, c_char_p, c_double, c_int32, c_size_t, c_uint8, c_uint16, c_uint32, c_uint64
from ctypes import c_void_p
from typing import Any, Dict, List, Optional, Tuple

_i32 = c_int32

from . import _check, _library
from .records import FD_LENGTHS, CommMode, PidGains, ServoBus, ServoFrame
from .transport import DEFAULT_TICK_MODULUS, Transport, log_frame
# The device's state and flag names, here as before.
from .values import FLAG_ENABLED, FLAG_FAULT_PENDING, FLAG_HOMED, FLAG_TARGET_REACHED, MOTION_STATES  # noqa: F401

ENV_VAR = "ZUGRIPPER_SIM_LIB"


class SimConfig(Structure):
    _fields_ = [("id", c_uint8), ("multiFrame", c_uint8), ("versionSegmentSize", c_uint8), ("chunkLimit", c_uint8),
                ("encoderLimit", c_uint16), ("encoderRated", c_uint16), ("defaultSpeed", c_uint16),
                ("maxSpeed", c_uint16), ("homingSpeed", c_uint16), ("defaultForce", c_uint16),
                ("updateRate", c_uint16), ("transferWord", c_uint16), ("ticksPerSecond", c_uint32),
                ("startPosition", c_int32), ("objectPosition", c_int32), ("imageCapacity", c_uint32),
                ("eraseTicks", c_uint32), ("prepareTicks", c_uint32), ("idChangeKey", c_uint32),
                ("logCapacity", c_uint32), ("bootLogEntries", c_uint32), ("logSeed", c_uint64),
                ("version", c_char_p), ("serial", c_char_p)]


class SimFaults(Structure):
    _fields_ = [("refuse", c_double), ("drop", c_double), ("late", c_double), ("duplicate", c_double),
                ("corruptCode", c_double), ("corruptFlag", c_double), ("foreign", c_double), ("wrongId", c_double),
                ("seed", c_uint64), ("lateTicks", c_uint32), ("skipReplies", c_uint32), ("maxFaults", c_uint32),
                ("foreignCount", c_uint16), ("onlyCode", c_uint8), ("reserved", c_uint8)]


class SimState(Structure):
    _fields_ = [("id", c_uint8), ("motion", c_uint8), ("flags", c_uint8), ("fault", c_uint8),
                ("position", c_int32), ("target", c_int32), ("speed", c_int32), ("current", c_int32),
                ("forceLimit", c_uint16), ("brakeEngaged", c_uint8), ("upgradeState", c_uint8),
                ("positionPid", PidGains), ("speedPid", PidGains), ("currentPid", PidGains),
                ("protection", c_uint16), ("pureCurrent", c_uint16), ("commMode", CommMode),
                ("controlPair", c_uint8 * 2), ("controlWord", c_uint16), ("encoderRated", c_uint16),
                ("updateRate", c_uint16), ("motionCurve", c_uint8), ("forceReportMode", c_uint8),
                ("forceReportPeriod", c_uint8), ("logEnable", c_uint8), ("logLevel", c_uint8), ("reserved", c_uint8),
                ("canNominalRate", c_uint32), ("canDataRate", c_uint32), ("rs485Rate", c_uint32),
                ("settingsSaves", c_uint32), ("resets", c_uint32), ("now", c_uint32), ("serial", c_uint8 * 36)]


SIM_RECORDS = (SimConfig, SimFaults, SimState)

_handle = c_void_p
_bus = POINTER(ServoBus)
PROTOTYPES = {
    "ZuSim_DefaultConfig": (None, [POINTER(SimConfig)]),
    "ZuSim_Create": (_handle, [POINTER(SimConfig)]),
    "ZuSim_Destroy": (None, [_handle]),
    "ZuSim_GetState": (_i32, [_handle, POINTER(SimState)]),
    "ZuSim_SetFaults": (_i32, [_handle, POINTER(SimFaults)]),
    "ZuSim_FaultsInjected": (c_uint32, [_handle]),
    "ZuSim_RaiseFault": (_i32, [_handle, c_uint8]),
    "ZuSim_SetObjectPosition": (_i32, [_handle, c_int32]),
    "ZuSim_SetMultiFrame": (_i32, [_handle, c_int32]),
    "ZuSim_CopyInstalledImage": (c_size_t, [_handle, POINTER(c_uint8), c_size_t]),
    "ZuSim_InstalledImageCrc": (_i32, [_handle, POINTER(c_uint32), POINTER(c_uint32)]),
    "ZuSim_CopyLog": (c_size_t, [_handle, POINTER(c_uint8), c_size_t]),
    "ZuSim_Crc32": (c_uint32, [POINTER(c_uint8), c_size_t, c_uint32]),
    "ZuSim_Handle": (_i32, [_handle, POINTER(ServoFrame)]),
    "ZuSim_Advance": (_i32, [_handle, c_uint32]),
    "ZuSim_NextFrame": (_i32, [_handle, POINTER(ServoFrame)]),
    "ZuSim_Now": (c_uint32, [_handle]),
    "ZuSim_StartLoopback": (_bus, [_handle, c_uint16, c_uint16, c_uint16, c_uint32, c_uint32]),
    "ZuSim_Bus": (_bus, [_handle]),
    "ZuSim_Ticks": (c_uint16, [_handle]),
    "ZuSim_FrameCounts": (_i32, [_handle, POINTER(c_uint32), POINTER(c_uint32)]),
    "ZuSim_StopLoopback": (_i32, [_handle]),
    "ZuSim_SetTap": (_i32, [_handle, c_void_p, c_void_p]),
}

# The loopback's tap: (context, direction 0 sent / 1 received, frame).
SimTapFn = ctypes.CFUNCTYPE(None, c_void_p, _i32, POINTER(ServoFrame))

# The C API of the virtual gripper, loaded on first use (after libZuGripperLib, whose loaded copy it
# then shares).
sim_lib = _library.Companion("zugripper_sim_capi", ENV_VAR, PROTOTYPES, "the virtual gripper's library")


_RANGES = {c_uint8: (0, 0xFF), c_uint16: (0, 0xFFFF), c_uint32: (0, 0xFFFFFFFF), c_int32: (-(1 << 31), (1 << 31) - 1),
           c_uint64: (0, (1 << 64) - 1)}


def _field_value(record, field, value, name):
    """value checked against the C type of record's field: ValueError naming name when it does not fit."""
    ctype = dict(record._fields_)[field]
    if ctype is c_double:
        return _check.real(value, name, 0.0, 1.0)
    low, high = _RANGES[ctype]
    return _check.integer(value, name, low, high)


@dataclasses.dataclass(frozen=True)
class Faults:
    """Fault injection: each rate is the probability (0..1) that a reply suffers that fault."""
    refuse: float = 0.0
    drop: float = 0.0
    late: float = 0.0
    duplicate: float = 0.0
    corrupt_code: float = 0.0
    corrupt_flag: float = 0.0
    foreign: float = 0.0
    wrong_id: float = 0.0
    seed: int = 1
    late_ticks: int = 50
    foreign_count: int = 1
    only_code: int = 0
    skip_replies: int = 0
    max_faults: int = 0xFFFFFFFF

    def __post_init__(self):
        for field in dataclasses.fields(self):
            c_name = _FAULT_NAMES.get(field.name, field.name)
            object.__setattr__(self, field.name,
                               _field_value(SimFaults, c_name, getattr(self, field.name), "Faults." + field.name))

    def to_c(self):
        return SimFaults(self.refuse, self.drop, self.late, self.duplicate, self.corrupt_code, self.corrupt_flag,
                         self.foreign, self.wrong_id, self.seed, self.late_ticks, self.skip_replies, self.max_faults,
                         self.foreign_count, self.only_code, 0)


_FAULT_NAMES = {"corrupt_code": "corruptCode", "corrupt_flag": "corruptFlag", "wrong_id": "wrongId",
                "late_ticks": "lateTicks", "skip_replies": "skipReplies", "max_faults": "maxFaults",
                "foreign_count": "foreignCount", "only_code": "onlyCode"}


def _plain(value):
    if isinstance(value, PidGains):
        return (value.kp, value.ki, value.kd)
    if isinstance(value, CommMode):
        return bytes(value.bytes)
    if isinstance(value, ctypes.Array):
        return bytes(value)
    return value


_CONFIG_NAMES = {
    "device_id": "id", "multi_frame": "multiFrame", "version_segment_size": "versionSegmentSize",
    "chunk_limit": "chunkLimit", "encoder_limit": "encoderLimit", "encoder_rated": "encoderRated",
    "default_speed": "defaultSpeed", "max_speed": "maxSpeed", "homing_speed": "homingSpeed",
    "default_force": "defaultForce", "update_rate": "updateRate", "transfer_word": "transferWord",
    "ticks_per_second": "ticksPerSecond", "start_position": "startPosition", "object_position": "objectPosition",
    "image_capacity": "imageCapacity", "erase_ticks": "eraseTicks", "prepare_ticks": "prepareTicks",
    "id_change_key": "idChangeKey", "log_capacity": "logCapacity", "boot_log_entries": "bootLogEntries",
    "log_seed": "logSeed",
}


def _text(value, name):
    if value is None:
        return None
    if isinstance(value, str):
        value = value.encode()
    if not isinstance(value, bytes):
        raise TypeError("%s must be str or bytes, not %s" % (name, type(value).__name__))
    if b"\0" in value:
        raise ValueError("%s must not contain a zero byte" % name)
    return value


class VirtualGripper:
    """One virtual device. Keyword arguments set its power-on configuration: device_id (5),
    version (text), serial (up to 36 bytes) and the settings listed below, each checked against
    the C field it fills.

    loopback() puts it behind a bus in this process; state(), log() and installed_image_crc()
    inspect it, set_faults() and raise_fault() fault it, advance() moves its time on.
    """

    def __init__(self, device_id: int = 5, *, version: "str | bytes | None" = None, serial: "str | bytes | None" = None,
                 **config: int) -> None:
        self._lib = sim_lib()
        c = SimConfig()
        self._lib.ZuSim_DefaultConfig(ctypes.byref(c))
        config["device_id"] = device_id
        for name, value in config.items():
            if name not in _CONFIG_NAMES:
                raise TypeError("unknown virtual gripper setting %r" % name)
            setattr(c, _CONFIG_NAMES[name], _field_value(SimConfig, _CONFIG_NAMES[name], value, name))
        if not 1 <= c.versionSegmentSize <= 62:
            raise ValueError("version_segment_size is %d, outside 1..62" % c.versionSegmentSize)
        # Kept alive for the call; the device copies the texts.
        self._texts = [_text(t, n) for t, n in ((version, "version"), (serial, "serial"))]
        if self._texts[1] is not None and len(self._texts[1]) > 36:
            raise ValueError("serial is %d bytes, at most 36 fit" % len(self._texts[1]))
        c.version, c.serial = self._texts
        self._state = threading.Condition()
        self._users = 0
        self._pid = os.getpid()
        self._handle = self._lib.ZuSim_Create(ctypes.byref(c))
        if not self._handle:
            raise MemoryError("the virtual gripper could not be created")
        self._transport = None

    def close(self) -> None:
        """Stops the loopback, if one runs, and frees the device once no call on it is running;
        later calls raise ValueError."""
        if self._transport is not None:
            self._transport.close()
        with self._state:
            handle, self._handle = self._handle, None
            self._state.wait_for(lambda: self._users == 0)
        # In a child process after fork() the loopback's threads are the parent's: freeing the
        # device would wait for them, so the child leaves it to the end of the process.
        if handle and os.getpid() == self._pid:
            self._lib.ZuSim_Destroy(handle)

    def _c(self, name, *args):
        """Calls ZuSim_<name> on the device, which close() does not free meanwhile."""
        with self._state:
            if not self._handle:
                raise ValueError("the virtual gripper is closed")
            if os.getpid() != self._pid:
                raise ValueError("the virtual gripper was made in process %d, before a fork(): its threads do "
                                 "not run in this process" % self._pid)
            self._users += 1
            handle = self._handle
        try:
            return getattr(self._lib, "ZuSim_" + name)(handle, *args)
        finally:
            with self._state:
                self._users -= 1
                self._state.notify_all()

    def __enter__(self) -> "VirtualGripper":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self):
        # A finalizer must not wait on the loopback's threads: at interpreter shutdown they can no
        # longer take the interpreter lock (the transports were closed at exit before that), and on
        # the receive thread itself close() would wait for its own thread.
        transport = getattr(self, "_transport", None)
        if not hasattr(self, "_handle"):
            return  # __init__ failed before the device was made
        if transport is not None and (sys.is_finalizing() or transport.in_receive_callback()):
            return
        try:
            self.close()
        except Exception:
            pass

    @property
    def handle(self):
        if not self._handle:
            raise ValueError("the virtual gripper is closed")
        return self._handle

    # -- inspection and control of the model

    def state(self) -> Dict[str, Any]:
        """Everything the device holds, as a dict of plain values (position, motion, flags, ...)."""
        s = SimState()
        self._c("GetState", ctypes.byref(s))
        return {name: _plain(getattr(s, name)) for name, _ in SimState._fields_ if name != "reserved"}

    @property
    def now(self) -> int:
        return self._c("Now")

    def set_faults(self, faults: "Optional[Faults]" = None, **rates: float) -> None:
        """Replaces the fault injection: a Faults, or its fields as keywords; nothing clears it."""
        faults = faults or Faults(**rates)
        self._c("SetFaults", ctypes.byref(faults.to_c()))

    def clear_faults(self) -> None:
        self.set_faults(Faults())

    @property
    def faults_injected(self) -> int:
        return self._c("FaultsInjected")

    def raise_fault(self, code: int) -> None:
        """Makes the device report fault code (0..255; 0: the device's own code for an injected
        fault) as a fault of its own would."""
        self._c("RaiseFault", _check.u8(code, "code"))

    def set_object_position(self, position: "int | None") -> None:
        """Puts an object between the fingers at position (encoder counts), or takes it away (None)."""
        self._c("SetObjectPosition", -1 if position is None else _check.integer(position, "position", 0, (1 << 31) - 1))

    def set_multi_frame(self, on: bool) -> None:
        self._c("SetMultiFrame", 1 if on else 0)

    def installed_image(self) -> bytes:
        size = self._c("CopyInstalledImage", None, 0)
        buffer = (c_uint8 * size)()
        self._c("CopyInstalledImage", buffer, size)
        return bytes(buffer)

    def installed_image_crc(self) -> Tuple[int, int]:
        """(CRC-32, size) of the image the last successful upgrade installed."""
        crc, size = c_uint32(), c_uint32()
        self._c("InstalledImageCrc", ctypes.byref(crc), ctypes.byref(size))
        return crc.value, size.value

    def log(self) -> bytes:
        size = self._c("CopyLog", None, 0)
        buffer = (c_uint8 * size)()
        self._c("CopyLog", buffer, size)
        return bytes(buffer)

    # -- device only: the caller carries the frames

    def handle_frame(self, frame: ServoFrame) -> List[ServoFrame]:
        """The frames the device sends in answer to one frame seen on the bus."""
        if self._c("Handle", ctypes.byref(frame)) < 0:
            raise RuntimeError("the virtual gripper is behind a loopback; it takes its frames from there")
        return self._take()

    def advance(self, ticks: int) -> List[ServoFrame]:
        """Moves device time on by ticks (0 .. 2**32 - 1); device only: returns what the device sent meanwhile. Behind a
        loopback the bus counter moves with it and the frames go to the receive entry."""
        self._c("Advance", _check.u32(ticks, "ticks"))
        return self._take()

    def _take(self):
        frames = []
        frame = ServoFrame()
        while self._c("NextFrame", ctypes.byref(frame)):
            frames.append(ServoFrame.from_buffer_copy(frame))
            frame = ServoFrame()
        return frames

    # -- behind a ServoBus

    def loopback(self, *, hook_capacity: int = 4, listen_capacity: int = 8, tick_period: float = 0.001,
                 tick_modulus: int = DEFAULT_TICK_MODULUS) -> "SimTransport":
        """Starts the in-process transport: a SimTransport for Gripper. tick_period 0 moves time only
        by advance(). Closing the transport (or this device) stops it."""
        if self._transport is not None:
            raise RuntimeError("the virtual gripper already runs a loopback")
        self._transport = SimTransport(self, hook_capacity, listen_capacity, tick_period, tick_modulus)
        return self._transport

    def _transport_closed(self):
        self._transport = None


VirtualGripper.__doc__ += "\n    Settings: %s.\n" % ", ".join(sorted(_CONFIG_NAMES))


class SimTransport(Transport):
    """The virtual gripper behind a ServoBus in this process (see VirtualGripper.loopback). The
    loopback behaves like a CAN FD bus: it pads every frame, both ways, to the next CAN FD length."""

    frame_lengths = FD_LENGTHS
    native = True  # receive thread, tick thread and send function are C++

    def __init__(self, device, hook_capacity, listen_capacity, tick_period, tick_modulus):
        super().__init__()
        self.device = device
        hook_capacity = _check.integer(hook_capacity, "hook_capacity", 1, 0xFFFF)
        listen_capacity = _check.u16(listen_capacity, "listen_capacity")
        tick_period = _check.real(tick_period, "tick_period", 0.0, 1.0)
        self.tick_modulus = _check.integer(tick_modulus, "tick_modulus", 2, 0xFFFF)
        # With the tick thread stopped time moves only by advance(); timeouts still count 1 ms ticks.
        self.ticks_per_second = 1.0 / tick_period if tick_period else 1000
        bus = device._c("StartLoopback", hook_capacity, listen_capacity, self.tick_modulus,
                                               int(round(tick_period * 1e6)), 0)
        if not bus:
            raise RuntimeError("the loopback could not be started (a loopback already runs, or every link is taken)")
        self.bus = bus
        self._tap = None
        if self.trace:
            def tap(_context, direction, frame):
                log_frame("received" if direction else "sent", frame.contents.id, frame.contents.payload())
            self._tap = SimTapFn(tap)
            device._c("SetTap", ctypes.cast(self._tap, c_void_p), None)

    @property
    def ticks(self) -> int:
        return self.device._c("Ticks")

    def frame_counts(self) -> Tuple[int, int]:
        """(frames the library sent, frames handed to the receive entry) since the start."""
        sent, received = c_uint32(), c_uint32()
        self.device._c("FrameCounts", ctypes.byref(sent), ctypes.byref(received))
        return sent.value, received.value

    def advance(self, ticks: int) -> None:
        """Moves the device's time, and the bus counter with it, on by ticks."""
        with self.call("ZuSim_Advance", waits=False):
            self.device.advance(_check.u32(ticks, "ticks"))

    def _end_waits_step(self):
        # Device time and the bus counter move together: the waits still running reach their limit.
        self.device._c("Advance", 997)
        time.sleep(0.0005)

    def _teardown(self):
        self.device._c("StopLoopback")
        if self._tap is not None:
            self.device._c("SetTap", None, None)  # no thread calls it once the loopback stopped
        self.device._transport_closed()


class CanDevice:
    """A virtual gripper on a python-can bus: a thread answers each frame it receives there and
    moves the device's clock with the wall clock (tick_rate ticks per second), sending its
    periodic and delayed frames as they fall due.

    The later frames of one answer (version segments) leave follow_up_gap seconds apart (0, the
    default: back to back, as a device's frames can follow each other on the bus). Frames are
    padded to CAN FD lengths on the bus and the host places version segments by their length, so
    the device's segment size plus 2 must be a CAN FD length (version_segment_size 6, 10, 14...)."""

    def __init__(self, device, bus, *, tick_rate=1000, follow_up_gap=0.0):
        from .can_transport import frame_to_message, message_to_frame
        self._to_message, self._to_frame = frame_to_message, message_to_frame
        self.device = device
        self.can_bus = bus
        self.tick_rate = tick_rate
        self.follow_up_gap = follow_up_gap
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, name="zugripper-can-device", daemon=True)
        self._thread.start()

    def _send(self, frames):
        for k, frame in enumerate(frames):
            if k and self.follow_up_gap:
                time.sleep(self.follow_up_gap)
            self.can_bus.send(self._to_message(frame))

    def _run(self):
        start = time.monotonic()
        done = 0
        while not self._stop.is_set():
            try:
                message = self.can_bus.recv(0.0005)
                if message is not None:
                    frame = self._to_frame(message)
                    if frame is not None:
                        self._send(self.device.handle_frame(frame))
                due = int((time.monotonic() - start) * self.tick_rate) - done
                if due > 0:
                    done += due
                    self._send(self.device.advance(due))
            except ValueError:
                return  # the device was closed under it: nothing more to answer

    def close(self):
        self._stop.set()
        if self._thread.is_alive():
            self._thread.join()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
