# SPDX-License-Identifier: Apache-2.0
"""Round trip of one command beside CPU-bound Python threads.

First part: CanTransport with a far end that answers inside send(): the virtual gripper, device
only, queues its reply before send() returns, so the figure is what the transport and the
interpreter add. Prints the median and the 90th percentile of N round trips idle and with 1 and 2
busy threads, for the transport servicing the bus on the calling thread (the default) and for
receive-thread delivery only.

Second part, in one run beside 2 busy threads (and idle, for reference), the default timeout of
0.1 s: the bare python-can exchange (send, an echo thread on the far end of a virtual channel,
recv), CanTransport on the same kind of channel with a far-end thread that answers from replies
computed once (pure Python, as the echo), the virtual gripper's loopback, and SocketCanTransport
where a vcan interface is given (ZUGRIPPER_BENCH_VCAN=vcan0, with `zugripper serve --can vcan0`
answering). The targets: CanTransport's median within 10x the bare exchange's, the loopback's
within 0.5 ms.

    ZUGRIPPER_LIB=... ZUGRIPPER_SIM_LIB=... python3 benchmarks/round_trip_gil.py [N]
"""

import contextlib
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
            return beside_busy(threads, zugripper.Gripper(bus, 5, timeout=2.0).encoder_now, count)


def beside_busy(threads, call, count):
    """Median and 90th percentile (seconds) of count calls, and how many raised Timeout."""
    stop = threading.Event()
    workers = [threading.Thread(target=busy, args=(stop,), daemon=True) for _ in range(threads)]
    for w in workers:
        w.start()
    times, failures = [], 0
    try:
        for _ in range(count):
            start = time.perf_counter()
            try:
                call()
            except zugripper.Timeout:
                failures += 1
            times.append(time.perf_counter() - start)
    finally:
        stop.set()
        for w in workers:
            w.join()
    times.sort()
    return statistics.median(times), times[int(len(times) * 0.9)], failures


def _virtual_pair():
    import can
    import uuid
    channel = uuid.uuid4().hex
    return can.Bus(interface="virtual", channel=channel), can.Bus(interface="virtual", channel=channel)


def _far_end(bus, stop, answer):
    while not stop.is_set():
        message = bus.recv(0.05)
        if message is not None:
            for reply in answer(message):
                bus.send(reply)


@contextlib.contextmanager
def _far_thread(bus, answer):
    stop = threading.Event()
    thread = threading.Thread(target=_far_end, args=(bus, stop, answer), daemon=True)
    thread.start()
    try:
        yield
    finally:
        stop.set()
        thread.join()


def bare_exchange(threads, count):
    import can
    host, far = _virtual_pair()
    request = can.Message(arbitration_id=5, data=b"\xab", is_fd=True)

    def exchange():
        host.send(request)
        if host.recv(0.1) is None:
            raise zugripper.Timeout(zugripper.errors.TIMEOUT, "bare exchange")
    with _far_thread(far, lambda message: [message]):
        figures = beside_busy(threads, exchange, count)
    host.shutdown()
    far.shutdown()
    return figures


def can_transport_exchange(threads, count):
    from zugripper.can_transport import frame_to_message, message_to_frame
    host, far = _virtual_pair()
    answers = {}
    with zugripper.VirtualGripper(5) as device:
        def answer(message):
            key = (message.arbitration_id, bytes(message.data))
            if key not in answers:
                answers[key] = [frame_to_message(f) for f in device.handle_frame(message_to_frame(message))]
            return answers[key]
        with _far_thread(far, answer), zugripper.CanTransport(host, receive_filter=False) as bus:
            gripper = zugripper.Gripper(bus, 5)
            figures = beside_busy(threads, gripper.encoder_now, count)
    host.shutdown()
    far.shutdown()
    return figures


def loopback_exchange(threads, count):
    with zugripper.VirtualGripper(5) as device, device.loopback() as bus:
        return beside_busy(threads, zugripper.Gripper(bus, 5).encoder_now, count)


def socketcan_exchange(threads, count):
    with zugripper.SocketCanTransport(os.environ["ZUGRIPPER_BENCH_VCAN"], device_ids=[5]) as bus:
        return beside_busy(threads, zugripper.Gripper(bus, 5).encoder_now, count)


def busy_threads_table(count):
    rows = [("bare python-can (send, echo thread, recv)", bare_exchange),
            ("CanTransport (far-end thread)", can_transport_exchange),
            ("loopback", loopback_exchange)]
    if os.environ.get("ZUGRIPPER_BENCH_VCAN"):
        rows.append(("SocketCanTransport", socketcan_exchange))
    print("\nencoder_now round trips, %d per row, timeout 0.1 s" % count)
    medians = {}
    for label, measure in rows:
        for threads in (0, 2):
            median, p90, failures = measure(threads, count)
            medians[(label, threads)] = median
            print("%-42s busy threads %d: median %8.3f ms  p90 %8.3f ms  timeouts %d" % (
                label, threads, median * 1e3, p90 * 1e3, failures))
    ratio = medians[(rows[1][0], 2)] / medians[(rows[0][0], 2)]
    loop = medians[("loopback", 2)]
    print("beside 2 busy threads: CanTransport %.1fx the bare exchange (target 10x: %s); loopback %.3f ms "
          "(target 0.5 ms: %s)" % (ratio, "met" if ratio <= 10 else "MISSED", loop * 1e3,
                                   "met" if loop <= 0.0005 else "MISSED"))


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
    busy_threads_table(count)


if __name__ == "__main__":
    main()
