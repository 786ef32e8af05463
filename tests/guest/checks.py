#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The guest test's helpers that are easier in Python: comparing logs, a responder that answers
from a 29-bit identifier, error frames, the C API through ctypes, the Python binding over
python-can, and the python-can round trip. Each subcommand prints what it found and exits 0 only
when its check holds."""

import ctypes
import json
import os
import socket
import struct
import sys
import time
import zlib

CAN_EFF_FLAG = 0x80000000
CAN_ERR_FLAG = 0x20000000
CANFD_MTU = 72
CAN_MTU = 16
FD_LENGTHS = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64}
FIRMWARE = "ZuGripper FW 3.2.1 virtual"


def fail(message):
    print(message)
    sys.exit(1)


def raw_socket(iface, fd=True):
    s = socket.socket(socket.AF_CAN, socket.SOCK_RAW, socket.CAN_RAW)
    if fd:
        s.setsockopt(socket.SOL_CAN_RAW, socket.CAN_RAW_FD_FRAMES, 1)
    s.bind((iface,))
    return s


def fd_frame(can_id, data, flags=0x01):
    return struct.pack("=IBBBB64s", can_id, len(data), flags, 0, 0, bytes(data))


def parse_log_line(line):
    """(seconds, iface, identifier text, separator-and-flags, data hex) of a candump -L line."""
    stamp, iface, frame = line.split()
    if "##" in frame:
        ident, rest = frame.split("##")
        return float(stamp.strip("()")), iface, ident, "##" + rest[0], rest[1:]
    ident, data = frame.split("#")
    return float(stamp.strip("()")), iface, ident, "#", data


def read_log(path):
    with open(path) as f:
        return [parse_log_line(line) for line in f if line.strip()]


def compare_trace(trace_path, candump_path):
    trace = read_log(trace_path)
    dump = read_log(candump_path)
    print(f"trace: {len(trace)} frames, candump: {len(dump)} frames")
    if not trace:
        fail("the trace is empty")
    with open(trace_path, "rb") as f:
        if not f.read().endswith(b"\n"):
            fail("the trace does not end on a whole line")
    kinds = {(t[2], t[3]) for t in trace}
    # The tool writes a request to its trace once write() has returned, so a frame received
    # meanwhile may stand before it in the trace and after it in candump's log. The frames the tool
    # sent (requests go to a device's identifier, below 0x100; replies come from 0x100 and up) and
    # the frames it received are each compared in order.
    def request(f):
        return len(f[2]) == 3 and int(f[2], 16) < 0x100
    for what, keep in (("sent", request), ("received", lambda f: not request(f))):
        a = [t[1:] for t in trace if keep(t)]
        b = [d[1:] for d in dump if keep(d)]
        for k, (x, y) in enumerate(zip(a, b)):
            if x != y:
                lo = max(0, k - 2)
                fail(f"{what} frame {k} differs: trace {x}, candump {y}\n  trace: {a[lo:k + 3]}\n  candump: {b[lo:k + 3]}")
        if len(a) != len(b):
            fail(f"the trace has {len(a)} {what} frames, candump {len(b)}; "
                 f"first extra: {max(a, b, key=len)[min(len(a), len(b))]}")
    seps = sorted({s for _, s in kinds})
    print(f"equal frame for frame; separators and flags seen: {' '.join(seps)}")
    for needed in ("#", "##5", "##4", "##7"):
        if needed not in seps:
            fail(f"the interval carried no frame of kind {needed}: the check would not see a fault there")


def valid_lengths(candump_path, *ids):
    frames = read_log(candump_path)
    wanted = {i.upper() for i in ids}
    bad = [f for f in frames if f[2] in wanted and f[3].startswith("##") and len(f[4]) // 2 not in FD_LENGTHS]
    seen = sum(1 for f in frames if f[2] in wanted)
    print(f"{seen} frames of {', '.join(sorted(wanted))} on the bus, {len(bad)} of an invalid CAN FD length")
    if bad:
        fail(f"first invalid: {bad[0]}")
    if seen == 0:
        fail("no frame of those identifiers was recorded")


def make_images(directory, chunk):
    """Images whose sizes give every tail length for chunks of chunk bytes, two chunks and more."""
    names = []
    chunk = int(chunk)
    for tail in range(chunk):
        size = 2 * chunk + tail
        data = bytes((k * 7 + tail * 13 + (k >> 8)) & 0xFF for k in range(size))
        path = os.path.join(directory, f"fw-{size}.bin")
        with open(path, "wb") as f:
            f.write(data)
        names.append(path)
    print(" ".join(names))


def number(value):
    return int(value, 0) if isinstance(value, str) else int(value)


def check_upgrades(json_path, *images):
    records = [json.loads(line) for line in open(json_path) if line.strip()]
    if len(records) != len(images):
        fail(f"{len(records)} results for {len(images)} images: {records[-1:]}")
    for image, r in zip(images, records):
        data = open(image, "rb").read()
        crc = zlib.crc32(data)
        if not r.get("ok") or r.get("verdict") != "accepted":
            fail(f"{image}: {r}")
        if number(r["crc32"]) != crc:
            fail(f"{image}: the tool computed CRC {r['crc32']}, the image has {crc:#010x}")
        device = number(r["device_value"])
        if device != crc:
            fail(f"{image}: the device reported CRC {device:#010x}, the image has {crc:#010x}")
    sizes = sorted(len(open(i, "rb").read()) for i in images)
    print(f"{len(images)} images of {sizes[0]}..{sizes[-1]} bytes accepted, each with the device's CRC equal to the image's")


def fake29(iface, seconds):
    """Answers every request to device 5 with a well-formed reply from the 29-bit identifier
    0x00000105: the reply a gripper would send, from another node."""
    s = raw_socket(iface)
    s.setsockopt(socket.SOL_CAN_RAW, socket.CAN_RAW_FILTER, struct.pack("=II", 0x005, 0x7FF | CAN_EFF_FLAG))
    s.settimeout(0.05)
    end = time.monotonic() + float(seconds)
    answered = 0
    with open(os.environ["ZU_WORK"] + "/fake29.ready", "w"):
        pass
    while time.monotonic() < end:
        try:
            frame = s.recv(CANFD_MTU)
        except socket.timeout:
            continue
        code = frame[8]
        reply = bytes([code, 1]) + bytes(range(2, 64))
        s.send(fd_frame(0x105 | CAN_EFF_FLAG, reply))
        answered += 1
    print(f"answered {answered} requests from 0x00000105")
    if answered == 0:
        fail("no request reached the responder: the check proved nothing")


def error_frame(iface, kind, delay):
    """Sends one error frame as a controller reports it (the kernel hands it to every socket that
    asked for error frames)."""
    time.sleep(float(delay))
    classes = {"bus-off": 0x40, "no-ack": 0x20, "error-passive": 0x04}
    data = bytearray(8)
    if kind == "error-passive":
        data[1] = 0x10 | 0x20  # rx and tx passive
    s = raw_socket(iface, fd=False)
    s.send(struct.pack("=IB3x8s", CAN_ERR_FLAG | classes[kind], 8, bytes(data)))


def socketcan_library():
    lib = ctypes.CDLL(os.environ["ZUGRIPPER_LIB"], mode=ctypes.RTLD_GLOBAL)
    port = ctypes.CDLL(os.environ["ZUGRIPPER_SOCKETCAN_LIB"])
    port.ZuSocketCan_Open.restype = ctypes.c_void_p
    port.ZuSocketCan_Open.argtypes = [ctypes.c_char_p, ctypes.c_uint16, ctypes.c_uint16, ctypes.c_char_p, ctypes.c_size_t]
    port.ZuSocketCan_Bus.restype = ctypes.c_void_p
    port.ZuSocketCan_Bus.argtypes = [ctypes.c_void_p]
    port.ZuSocketCan_LastError.restype = ctypes.c_char_p
    port.ZuSocketCan_LastError.argtypes = [ctypes.c_void_p]
    port.ZuSocketCan_SetSendRetry.argtypes = [ctypes.c_void_p, ctypes.c_uint16]
    port.ZuSocketCan_GetCounts.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    port.ZuSocketCan_Close.argtypes = [ctypes.c_void_p]
    lib.ZuGripper_GetEncoderNow.argtypes = [ctypes.c_void_p, ctypes.c_uint8, ctypes.POINTER(ctypes.c_uint16), ctypes.c_uint16]
    lib.ZuGripper_GetEncoderNow.restype = ctypes.c_uint8
    return lib, port


class Counts(ctypes.Structure):
    _fields_ = [("sent", ctypes.c_uint64), ("received", ctypes.c_uint64), ("delivered", ctypes.c_uint64),
                ("foreign", ctypes.c_uint64), ("errorFrames", ctypes.c_uint64), ("sendRetries", ctypes.c_uint64),
                ("lastErrorClass", ctypes.c_uint32), ("lastErrno", ctypes.c_int32)]


def capi_queue(iface, ready_path):
    """Through the C API: a command whose request meets a full transmit queue succeeds once the
    queue drains, and the retries show in the counts."""
    lib, port = socketcan_library()
    handle = port.ZuSocketCan_Open(iface.encode(), 2, 0, bytes([5]), 1)
    if not handle:
        fail("open: " + port.ZuSocketCan_LastError(None).decode())
    port.ZuSocketCan_SetSendRetry(handle, 5000)
    with open(ready_path, "w"):
        pass
    value = ctypes.c_uint16()
    start = time.monotonic()
    result = lib.ZuGripper_GetEncoderNow(port.ZuSocketCan_Bus(handle), 5, ctypes.byref(value), 5000)
    took = time.monotonic() - start
    counts = Counts()
    port.ZuSocketCan_GetCounts(handle, ctypes.byref(counts))
    note = port.ZuSocketCan_LastError(handle).decode()
    port.ZuSocketCan_Close(handle)
    print(f"result {result}, encoder {value.value}, {counts.sendRetries} retried writes, {took:.2f} s; last note: {note!r}")
    if result != 0:
        fail("the command failed")
    if counts.sendRetries == 0:
        fail("the request never met the full queue: the check proved nothing")


def python_binding(iface):
    import can
    import zugripper
    bus = can.Bus(interface="socketcan", channel=iface, fd=True)
    with zugripper.CanTransport(bus, close_bus=True) as t:
        g = zugripper.Gripper(t, device_id=5, timeout=1.0)
        versions = [g.version() for _ in range(5)]
        encoder = g.encoder_now()
        motor = g.motor_information()
    print(f"versions {set(versions)}, encoder {encoder}, motor state {motor}")
    if any(v != FIRMWARE for v in versions):
        fail(f"a version read gave {versions}")
    if not isinstance(encoder, int):
        fail("no encoder count")


def python_threads_and_interrupts(iface):
    """Over the kernel's stack, with python-can's socketcan interface and the native transport:
    two threads reading the serial code and the version on one Gripper get right values, and
    Ctrl-C (SIGINT) during a wait for a device that is not there raises KeyboardInterrupt at once."""
    import os
    import signal
    import threading
    import can
    import zugripper

    def interrupted_within(call, seconds):
        timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
        timer.start()
        start = time.monotonic()
        try:
            call()
        except KeyboardInterrupt:
            return time.monotonic() - start < seconds
        finally:
            timer.join()
        return False

    transports = [("python-can", lambda: zugripper.CanTransport(can.Bus(interface="socketcan", channel=iface, fd=True),
                                                                close_bus=True)),
                  ("native", lambda: zugripper.SocketCanTransport(iface, device_ids=[5, 9]))]
    for label, make in transports:
        with make() as t:
            g = zugripper.Gripper(t, device_id=5, timeout=1.0)
            serial, version = g.serial_number(), g.version()
            wrong = []

            def read():
                for _ in range(20):
                    got = (g.serial_number(), g.version())
                    if got != (serial, version):
                        wrong.append(got)
            threads = [threading.Thread(target=read) for _ in range(2)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            absent = zugripper.Gripper(t, device_id=9, timeout=30.0)
            prompt = [interrupted_within(call, 10) for call in (absent.encoder_now, absent.version)]
            after = g.encoder_now()
        print(f"{label}: {len(wrong)} wrong of 80 reads, Ctrl-C prompt {prompt}, encoder after {after}")
        if wrong or version != FIRMWARE:
            fail(f"{label}: concurrent reads gave {wrong[:2]} (version {version!r})")
        if not all(prompt):
            fail(f"{label}: Ctrl-C during a wait did not come through at once")


def pycan_roundtrip(iface, count):
    """The encoder request and its reply with python-can's socketcan interface alone."""
    import can
    bus = can.Bus(interface="socketcan", channel=iface, fd=True,
                  can_filters=[{"can_id": 0x105, "can_mask": 0x7FF, "extended": False}])
    request = can.Message(arbitration_id=0x005, is_extended_id=False, is_fd=True, bitrate_switch=True, data=[0xAB])
    times = []
    for _ in range(int(count)):
        start = time.perf_counter()
        bus.send(request)
        while True:
            m = bus.recv(timeout=1.0)
            if m is None:
                fail("no reply within 1 s")
            if m.arbitration_id == 0x105 and m.data[0] == 0xAB:
                break
        times.append(time.perf_counter() - start)
    bus.shutdown()
    times.sort()
    print(f"{times[len(times) // 2] * 1e6:.0f}")


if __name__ == "__main__":
    command, args = sys.argv[1], sys.argv[2:]
    {
        "compare-trace": compare_trace,
        "valid-lengths": valid_lengths,
        "make-images": make_images,
        "check-upgrades": check_upgrades,
        "fake29": fake29,
        "error-frame": error_frame,
        "capi-queue": capi_queue,
        "python-binding": python_binding,
        "python-threads-and-interrupts": python_threads_and_interrupts,
        "pycan-roundtrip": pycan_roundtrip,
    }[command](*args)
