# SPDX-License-Identifier: Apache-2.0
"""How long Ctrl-C takes to reach a program waiting in the binding: SIGINT is sent to this process
while the main thread waits for a reply that does not come (device 9 is not there; timeout 30 s),
and the time from the signal to the KeyboardInterrupt is taken, for a short wait (the default
0.1 s, in a loop) and a long one, on the loopback, CanTransport over python-can's virtual
interface, and SocketCanTransport where ZUGRIPPER_BENCH_VCAN names a vcan interface. Target: the
interrupt arrives within 0.2 s.

    ZUGRIPPER_LIB=... ZUGRIPPER_SIM_LIB=... python3 benchmarks/interrupt_latency.py [TRIALS]
"""

import os
import signal
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import zugripper  # noqa: E402

TARGET = 0.2


def latency(call, after):
    """Seconds from the moment a SIGINT is due (`after` seconds from now) to the KeyboardInterrupt out
    of call(). Counted from when it is due, not from when the timer thread sent it: a wait that
    keeps the interpreter lock holds the timer thread up too, as it would hold up a Ctrl-C."""
    timer = threading.Timer(after, os.kill, (os.getpid(), signal.SIGINT))
    due = time.monotonic() + after
    timer.start()
    try:
        call()
    except KeyboardInterrupt:
        return time.monotonic() - due
    finally:
        timer.join()
    raise RuntimeError("the call ended without the interrupt")


def measure(label, gripper_for, trials):
    short, long = gripper_for(0.1), gripper_for(30.0)
    # The signal comes 10 to 40 ms into the wait; the short wait (which keeps the interpreter lock
    # on the native transports) is the worst case: its remaining 60 to 90 ms.
    for what, call, after in (("one 0.1 s wait", short.encoder_now, 0.01), ("one 30 s wait", long.encoder_now, 0.1),
                              ("one 30 s version read", long.version, 0.1)):
        seconds = []
        for k in range(trials):
            time.sleep(0.25)  # the late-reply window of the trial before has passed
            seconds.append(latency(call, after + 0.01 * (k % 4)))
        print("%-22s %-22s median %6.1f ms  max %6.1f ms  (target %.0f ms: %s)" % (
            label, what, statistics.median(seconds) * 1e3, max(seconds) * 1e3, TARGET * 1e3,
            "met" if max(seconds) <= TARGET else "MISSED"))


def main():
    trials = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    with zugripper.VirtualGripper(5) as device, device.loopback() as bus:
        measure("loopback", lambda timeout: zugripper.Gripper(bus, 9, timeout=timeout), trials)
    try:
        import can
    except ImportError:
        print("CanTransport: skipped, python-can is not installed")
    else:
        with zugripper.CanTransport(can.Bus(interface="virtual", channel="interrupt-latency"), close_bus=True) as bus:
            measure("CanTransport", lambda timeout: zugripper.Gripper(bus, 9, timeout=timeout), trials)
    if os.environ.get("ZUGRIPPER_BENCH_VCAN"):
        with zugripper.SocketCanTransport(os.environ["ZUGRIPPER_BENCH_VCAN"], device_ids=[9]) as bus:
            measure("SocketCanTransport", lambda timeout: zugripper.Gripper(bus, 9, timeout=timeout), trials)


if __name__ == "__main__":
    main()
