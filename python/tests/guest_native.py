#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The native SocketCAN transport against the virtual gripper served on a real CAN stack: run in
the test guest while `zugripper serve --can IFACE` answers as device 5.

    guest_native.py IFACE [ROUND_TRIPS]

Checks version reads (whole text every time), commands of several families, periodic status
frames through a listener, a close while another thread waits, CanTransport over python-can's
socketcan interface with its own frames echoed and a 29-bit impostor, and prints the round trip
of one command idle and beside two busy Python threads as "figure: name = value" lines (medians
in microseconds). It leaves the served device as it found it (identifier 5, no periodic status,
its speed loop gains). Exits 0 when every check passed, 1 otherwise, 77 when the library or CAN sockets
are missing.
"""

import os
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import zugripper  # noqa: E402

FIRMWARE = "ZuGripper FW 3.2.1 virtual"
failures = []


def check(name, condition, detail=""):
    print("%s - %s%s" % ("ok" if condition else "not ok", name, (": " + detail) if detail else ""))
    if not condition:
        failures.append(name)


def busy(stop):
    x = 0
    while not stop.is_set():
        x += 1


def round_trip(gripper, count, threads):
    stop = threading.Event()
    workers = [threading.Thread(target=busy, args=(stop,), daemon=True) for _ in range(threads)]
    for w in workers:
        w.start()
    times = []
    try:
        for _ in range(count):
            start = time.perf_counter()
            gripper.encoder_now()
            times.append(time.perf_counter() - start)
    finally:
        stop.set()
        for w in workers:
            w.join()
    return statistics.median(times) * 1e6


def python_can_on_a_shared_bus(iface):
    """CanTransport over python-can's socketcan interface with the kernel's own traffic: its own
    frames echoed back, and a 29-bit frame that looks like a reply."""
    try:
        import can
    except ImportError:
        print("python-can checks skipped: python-can is not installed")
        return
    bus = can.Bus(interface="socketcan", channel=iface, fd=True, receive_own_messages=True)
    with zugripper.CanTransport(bus, close_bus=True, receive_filter=False) as transport:
        gripper = zugripper.Gripper(transport, 5, timeout=1.0)
        check("python-can: version with own frames echoed", gripper.version() == FIRMWARE)
        gripper.set_id(6)
        moved = gripper.device_id == 6 and gripper.encoder_now() == 5000
        gripper.set_id(5)
        check("python-can: set_id follows the device with own frames echoed", moved and gripper.encoder_now() == 5000)
        # Device 7 is not there; another node answers from the 29-bit identifier 0x00000107.
        other = can.Bus(interface="socketcan", channel=iface, fd=True)
        stop = threading.Event()

        def impostor():
            while not stop.is_set():
                m = other.recv(0.05)
                if m is not None and m.arbitration_id == 7 and not m.is_extended_id:
                    other.send(can.Message(arbitration_id=0x107, is_extended_id=True, is_fd=True,
                                           data=bytes(m.data[:1]) + b"\x00\x88\x13"))
        thread = threading.Thread(target=impostor)
        thread.start()
        try:
            zugripper.Gripper(transport, 7, timeout=0.5).encoder_now()
            check("python-can: a 29-bit frame is not device 7's reply", False)
        except zugripper.Timeout:
            check("python-can: a 29-bit frame is not device 7's reply", transport.received > 0)
        finally:
            stop.set()
            thread.join()
            other.shutdown()


def main(iface, count):
    try:
        transport = zugripper.SocketCanTransport(iface, device_ids=[5, 9])
    except (ImportError, OSError) as e:
        print("skipped: %s" % e)
        return 77
    with transport:
        gripper = zugripper.Gripper(transport, 5, timeout=1.0)
        versions = [gripper.version() for _ in range(20)]
        check("version read whole 20 times", all(v == FIRMWARE for v in versions), repr(set(versions)))
        check("encoder", gripper.encoder_now() == 5000)
        before = gripper.get_speed_pid()
        gripper.set_speed_pid(zugripper.PidGains(11, 22, 33))
        check("PID gains written and read", gripper.get_speed_pid() == zugripper.PidGains(11, 22, 33))
        gripper.set_speed_pid(before)  # the served device is shared with the other checks
        gripper.set_motion_enable(True)
        status = gripper.motion_control(0)
        check("motion status decoded", status.position == 5000 and "enabled" in status.flags, str(status))
        with gripper.listen_status() as listener:
            gripper.set_update_rate(100)
            statuses = [listener.get(timeout=3.0) for _ in range(3)]
            gripper.set_update_rate(0)
        check("periodic status frames reach a listener", [s.position for s in statuses] == [5000] * 3)
        idle = round_trip(gripper, count, 0)
        loaded = round_trip(gripper, max(10, count // 3), 2)
        print("figure: native_roundtrip_idle_us = %.0f" % idle)
        print("figure: native_roundtrip_2busy_us = %.0f" % loaded)
        print("figure: native_roundtrip_ratio = %.2f" % (loaded / idle))
        counts = transport.counts()
        check("no foreign frame delivered", counts.delivered <= counts.received, str(counts))

        # A close while another thread waits for a device that is not there: it ends the wait.
        absent = zugripper.Gripper(transport, 9, timeout=30.0)
        outcome = []

        def wait():
            try:
                absent.encoder_now()
                outcome.append("answered")
            except zugripper.ZuGripperError as e:
                outcome.append(type(e).__name__)
        waiter = threading.Thread(target=wait)
        waiter.start()
        time.sleep(0.2)
        closing = time.monotonic()
    took = time.monotonic() - closing
    waiter.join(30)
    check("a close during a wait ends it with TransportClosed", outcome == ["TransportClosed"] and took < 5,
          "%r after %.2f s" % (outcome, took))
    try:
        gripper.encoder_now()
        check("a closed transport refuses later calls", False)
    except zugripper.TransportClosed:
        check("a closed transport refuses later calls", True)
    python_can_on_a_shared_bus(iface)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 300))
