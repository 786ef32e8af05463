# SPDX-License-Identifier: Apache-2.0
"""Round trip of one command through CanTransport beside CPU-bound Python threads.

The far end answers inside send(): the virtual gripper, device only, queues its reply before
send() returns, so the figure is what the transport and the interpreter add. Prints the median
and the 90th percentile of N round trips idle and with 1 and 2 busy threads, for the transport
servicing the bus on the calling thread (the default) and for receive-thread delivery only.

    ZUGRIPPER_LIB=... ZUGRIPPER_SIM_LIB=... python3 benchmarks/round_trip_gil.py [N]
"""

import os
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import zugripper  # noqa: E402
from tests.support import AnsweringBus  # noqa: E402


def busy(stop):
    x = 0
    while not stop.is_set():
        x += 1


def measure(service_wait, threads, count):
    with zugripper.VirtualGripper(5) as device:
        far_end = AnsweringBus(device, replay=True)
        with zugripper.CanTransport(far_end, service_wait=service_wait, receive_filter=False) as bus:
            gripper = zugripper.Gripper(bus, 5, timeout=2.0)
            stop = threading.Event()
            workers = [threading.Thread(target=busy, args=(stop,), daemon=True) for _ in range(threads)]
            for w in workers:
                w.start()
            times, failures = [], 0
            try:
                for _ in range(count):
                    start = time.perf_counter()
                    try:
                        gripper.encoder_now()
                    except zugripper.Timeout:
                        failures += 1
                    times.append(time.perf_counter() - start)
            finally:
                stop.set()
                for w in workers:
                    w.join()
    times.sort()
    return statistics.median(times), times[int(len(times) * 0.9)], failures


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 300
    print("round trips: %d per row; far end answers inside send()" % count)
    for service_wait in (True, False):
        idle = None
        for threads in (0, 1, 2):
            median, p90, failures = measure(service_wait, threads, count if threads == 0 else count // 3)
            idle = idle or median
            print("%-26s busy threads %d: median %8.3f ms  p90 %8.3f ms  %6.1fx idle  timeouts %d" % (
                "caller services the bus" if service_wait else "receive thread only", threads, median * 1e3,
                p90 * 1e3, median / idle, failures))


if __name__ == "__main__":
    main()
