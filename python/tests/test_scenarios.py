# SPDX-License-Identifier: Apache-2.0
"""What a real program does to the binding: threads, Ctrl-C, fork, an exit without close(), a
status stream beside a long command. Each scenario runs in an interpreter of its own, so that a
hang shows as a loud timeout and a crash as a signal instead of taking the suite down; the
scenario prints what it saw and the test compares it with what a Python user expects."""

import os
import signal
import subprocess
import sys
import textwrap
import time
import unittest

from . import support

PACKAGE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Shared by every scenario: interrupt(after) sends this process SIGINT, as Ctrl-C does, from a
# timer thread; the signal goes to the main thread whatever it is doing.
PRELUDE = """
import gc, logging, os, signal, sys, threading, time, zugripper
def interrupt(after):
    timer = threading.Timer(after, os.kill, (os.getpid(), signal.SIGINT))
    timer.daemon = True
    timer.start()
def timed(call):
    start = time.monotonic()
    try:
        call()
    except KeyboardInterrupt as e:
        return "KeyboardInterrupt", time.monotonic() - start, e
    return "returned", time.monotonic() - start, None
def can_pair():
    import can, uuid
    channel = uuid.uuid4().hex
    return can.Bus(interface="virtual", channel=channel), can.Bus(interface="virtual", channel=channel)
"""

LOOPBACK, CAN = "loopback", "python-can"

# name: (needs python-can, body, expected output). Waits that the binding must cut short are long
# (30 s or more), and an interrupt counts as prompt when it comes within a few seconds of the
# signal: far from the wait's own end, however slow the machine.
SCENARIOS = {
    "a script that ends without close() while a status listener runs": (False, """
        device = zugripper.VirtualGripper(5, update_rate=1000)
        bus = device.loopback()
        gripper = zugripper.Gripper(bus, 5)
        seen = []
        listener = gripper.listen_status(lambda status: seen.append(status.position))
        listener.get(timeout=5)
        print("ending")
        """, ["ending"]),

    "two threads reading serial code and version on one gripper, loopback and python-can": (True, """
        def two_readers(gripper):
            serial, version = gripper.serial_number(), gripper.version()
            wrong = []
            def read():
                for _ in range(100):
                    got = (gripper.serial_number(), gripper.version())
                    if got != (serial, version):
                        wrong.append(got)
            threads = [threading.Thread(target=read) for _ in range(2)]
            for t in threads: t.start()
            for t in threads: t.join()
            print(serial[:15], version, len(wrong))
        with zugripper.VirtualGripper(5, serial="ZG-VIRT-0000123") as device, device.loopback() as bus:
            two_readers(zugripper.Gripper(bus, 5, timeout=1))
        host, far = can_pair()
        device = zugripper.VirtualGripper(5, serial="ZG-VIRT-0000123", version_segment_size=10)
        node = zugripper.CanDevice(device, far)
        with zugripper.CanTransport(host) as bus:
            two_readers(zugripper.Gripper(bus, 5, timeout=1))
        node.close()
        device.close()
        """, ["b'ZG-VIRT-0000123'", "ZuGripper", "FW", "3.2.1", "virtual", "0"] * 2),

    "sixteen threads on one gripper with four hook slots": (False, """
        with zugripper.VirtualGripper(5) as device, device.loopback(hook_capacity=4) as bus:
            gripper = zugripper.Gripper(bus, 5, timeout=2)
            reads = [gripper.encoder_now, gripper.encoder_limit, gripper.encoder_rated, gripper.stroke,
                     gripper.iq_current, gripper.get_position_pid, gripper.get_speed_pid, gripper.get_current_pid,
                     gripper.get_protection, gripper.get_comm_mode, gripper.get_motion_curve,
                     gripper.get_control_param, gripper.touch_calibration_adc, gripper.control_read,
                     gripper.serial_number, gripper.version]
            expected = [read() for read in reads]
            failures, wrong = [], []
            def run(read, value):
                for _ in range(100):
                    try:
                        if read() != value:
                            wrong.append(read)
                    except zugripper.ZuGripperError as e:
                        failures.append(type(e).__name__)
            threads = [threading.Thread(target=run, args=pair) for pair in zip(reads, expected)]
            for t in threads: t.start()
            for t in threads: t.join()
            print(len(threads), sorted(set(failures)), len(wrong))
        """, ["16", "[]", "0"]),

    "late replies, then serial_number(timeout=0.05) forty times": (False, """
        with zugripper.VirtualGripper(5, serial="ABCDEF-GHIJKL-MNOPQR-STUVWX-YZ0123") as device, \\
                device.loopback() as bus:
            gripper = zugripper.Gripper(bus, 5)
            good = gripper.serial_number(timeout=1)
            # Each late reply comes after its call gave up, while the next call may be running.
            device.set_faults(late=0.2, late_ticks=75, only_code=0xE6, seed=7)
            outcomes = {"right": 0, "wrong": 0, "failed": 0}
            for _ in range(40):
                try:
                    got = gripper.serial_number(timeout=0.05)
                    outcomes["right" if got == good else "wrong"] += 1
                except zugripper.Timeout:
                    outcomes["failed"] += 1
            print(outcomes["wrong"], outcomes["right"] > 0, outcomes["failed"] > 0, device.faults_injected > 0)
        """, ["0", "True", "True", "True"]),

    "Ctrl-C during a loopback wait, and during a move whose reply is slow": (False, """
        with zugripper.VirtualGripper(5) as device, device.loopback() as bus:
            absent = zugripper.Gripper(bus, 9, timeout=30)
            interrupt(0.3)
            outcome, seconds, _ = timed(absent.encoder_now)
            print(outcome, seconds < 5)
            gripper = zugripper.Gripper(bus, 5, timeout=1)
            gripper.set_motion_enable(True)
            device.set_faults(late=1.0, late_ticks=50000, only_code=0xCF)
            interrupt(0.3)
            outcome, seconds, e = timed(lambda: gripper.motion_control(1, 8000, 50, timeout=40))
            print(outcome, seconds < 5, "sent stop (0xCC 0), which device 5 confirmed" in str(getattr(e, "__notes__", "")))
            device.clear_faults()
            time.sleep(0.1)
            state = device.state()
            print(state["position"] < 8000, gripper.motion_control(0).state)   # stopped on its way
            short = zugripper.Gripper(bus, 9, timeout=0.1)
            for _ in range(6):   # each interrupt lands while a call waits for the late reply of the one before
                try:
                    short.encoder_now()
                except zugripper.Timeout:
                    pass
                interrupt(0.05)
                timed(short.encoder_now)
            print(gripper.encoder_now())   # no hook slot was left behind
        """, ["KeyboardInterrupt", "True", "KeyboardInterrupt", "True", "True", "True", "idle", "5000"]),

    "Ctrl-C while CanTransport waits for a reply that never comes": (True, """
        host, far = can_pair()
        with zugripper.CanTransport(host) as bus:
            gripper = zugripper.Gripper(bus, 9, timeout=30)
            for call in (gripper.encoder_now, gripper.version, gripper.serial_number):
                interrupt(0.3)
                outcome, seconds, _ = timed(call)
                print(outcome, seconds < 5)
            short = zugripper.Gripper(bus, 9, timeout=0.1)
            def loop():
                while True:
                    try:
                        short.encoder_now()
                    except zugripper.Timeout:
                        pass
            interrupt(0.5)
            outcome, seconds, _ = timed(loop)
            print(outcome, seconds < 5)
        """, ["KeyboardInterrupt", "True"] * 4),

    "Ctrl-C during an upgrade (loopback and python-can) and during a log download": (True, """
        image = bytes(range(256)) * 16
        def interrupted_upgrade(gripper, device):
            def slow_chunks(done, total):
                if done >= 1024:
                    device.set_faults(drop=1.0, only_code=0xF2)
            interrupt(0.5)
            outcome, seconds, e = timed(lambda: zugripper.upgrade_firmware(gripper, image, timeout=30,
                                                                           progress=slow_chunks))
            print(outcome, seconds < 10, isinstance(e, zugripper.TransferInterrupted), e.done >= 1024,
                  "start the upgrade again" in str(e))
            device.clear_faults()
            print(zugripper.upgrade_firmware(gripper, image, progress=None).size)
        with zugripper.VirtualGripper(5) as device, device.loopback() as bus:
            gripper = zugripper.Gripper(bus, 5, timeout=0.5)
            interrupted_upgrade(gripper, device)
            device.set_faults(drop=1.0, only_code=0xE1, skip_replies=5)
            interrupt(0.5)
            outcome, seconds, e = timed(lambda: zugripper.download_log(gripper, timeout=30, progress=None))
            print(outcome, seconds < 10, isinstance(e, zugripper.TransferInterrupted), "start=" in str(e))
            device.clear_faults()
            print(len(zugripper.download_log(gripper, progress=None).data) > 0)
        host, far = can_pair()
        device = zugripper.VirtualGripper(5)
        node = zugripper.CanDevice(device, far)
        with zugripper.CanTransport(host) as bus:
            interrupted_upgrade(zugripper.Gripper(bus, 5, timeout=0.5), device)
        node.close()
        device.close()
        """, ["KeyboardInterrupt", "True", "True", "True", "True", "4096",
              "KeyboardInterrupt", "True", "True", "True", "True",
              "KeyboardInterrupt", "True", "True", "True", "True", "4096"]),

    "a second Ctrl-C while the interrupted move is being stopped": (False, """
        with zugripper.VirtualGripper(5) as device, device.loopback() as bus:
            gripper = zugripper.Gripper(bus, 5, timeout=30)
            gripper.set_motion_enable(True)
            device.set_faults(late=1.0, late_ticks=50000, only_code=0xCF)
            device_stop = zugripper.Faults(late=1.0, late_ticks=50000)
            def second():
                device.set_faults(device_stop)   # the stop's reply will be slow too
                interrupt(0.3)
            interrupt(0.3)
            threading.Timer(0.35, second).start()
            outcome, seconds, e = timed(lambda: gripper.motion_control(1, 8000, 50, timeout=40))
            print(outcome, seconds < 5)
        """, ["KeyboardInterrupt", "True"]),

    "os.fork() after loopback(), then a command in the child": (False, """
        with zugripper.VirtualGripper(5) as device, device.loopback() as bus:
            gripper = zugripper.Gripper(bus, 5, timeout=1)
            gripper.encoder_now()
            pid = os.fork()
            if pid == 0:   # the child leaves through the with blocks, the finalizers and atexit
                try:
                    gripper.encoder_now()
                    sys.exit(3)
                except zugripper.TransportClosed as e:
                    sys.exit(0 if "fork" in str(e) else 4)
            _, status = os.waitpid(pid, 0)
            print(os.waitstatus_to_exitcode(status), gripper.encoder_now())
        """, ["0", "5000"]),

    "a 1 kHz status stream while upgrade_firmware waits for a 600-tick erase": (False, """
        image = bytes(range(256)) * 8
        with zugripper.VirtualGripper(5, update_rate=1000, erase_ticks=600) as device, device.loopback() as bus:
            gripper = zugripper.Gripper(bus, 5, timeout=0.5)
            seen = []
            with gripper.listen_status(seen.append):
                count = len(seen)
                result = zugripper.upgrade_firmware(gripper, image, start_timeout=2, progress=None)
                print(result.size, device.installed_image() == image, len(seen) - count > 400)
        """, ["2048", "True", "True"]),

    "KeyboardInterrupt and SystemExit raised in a listener callback": (False, """
        logging.disable(logging.CRITICAL)
        with zugripper.VirtualGripper(5, update_rate=100) as device, device.loopback() as bus:
            gripper = zugripper.Gripper(bus, 5)
            def stop(status):
                raise KeyboardInterrupt
            listener = gripper.listen_status(stop)
            outcome, seconds, _ = timed(lambda: time.sleep(30))
            listener.close()
            print(outcome, seconds < 5)
            def leave(status):
                raise SystemExit(3)
            listener = gripper.listen_status(leave)
            listener.get(timeout=5)
            time.sleep(0.05)
            try:
                gripper.encoder_now()
                print("no exit")
            except SystemExit as e:
                print("SystemExit", e.code)
            listener.close()
        """, ["KeyboardInterrupt", "True", "SystemExit", "3"]),

    "200 hooks added and deleted": (False, """
        with zugripper.VirtualGripper(5, update_rate=1000) as device, device.loopback() as bus:
            fired = []
            for _ in range(100):
                bus.add_hook(0x109, 0xAB).delete()            # never fires
                hook = bus.add_hook(0x105, 0xCF, fired.append)   # the next status frame
                assert hook.fired.wait(5)
                hook.delete()
            gc.collect()
            print(len(fired), len(bus._retired) <= 2, len(bus._thunks) <= 4)
        """, ["100", "True", "True"]),

    "every frame at DEBUG on the loopback and over python-can": (True, """
        records = []
        class Keep(logging.Handler):
            def emit(self, record):
                records.append(record.getMessage())
        logging.getLogger("zugripper").addHandler(Keep())
        logging.getLogger("zugripper").setLevel(logging.DEBUG)
        with zugripper.VirtualGripper(5) as device, device.loopback() as bus:
            zugripper.Gripper(bus, 5).encoder_now()
        host, far = can_pair()
        node = zugripper.CanDevice(zugripper.VirtualGripper(5), far)
        with zugripper.CanTransport(host) as bus:
            zugripper.Gripper(bus, 5).encoder_now()
        node.close()
        print(records.count("sent 005 [1] ab"), sum(r.startswith("received 105 [4] ab 01") for r in records))
        """, ["2", "2"]),
}


def run_scenario(body, timeout=120):
    env = dict(os.environ, PYTHONPATH=PACKAGE, PYTHONDONTWRITEBYTECODE="1")
    code = PRELUDE + textwrap.dedent(body)
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=timeout)


@support.needs_sim
class ScenarioTest(unittest.TestCase):
    def test_scenarios(self):
        for name, (needs_can, body, expected) in SCENARIOS.items():
            with self.subTest(scenario=name):
                if needs_can and not support.HAVE_CAN:
                    self.skipTest(support.NO_CAN)
                try:
                    started = time.monotonic()
                    done = run_scenario(body)
                    print("%5.1f s  %s" % (time.monotonic() - started, name))
                except subprocess.TimeoutExpired as e:
                    self.fail("the scenario hung (no exit within %s s)\n%s" % (e.timeout, e.stderr))
                if done.returncode < 0:
                    self.fail("the interpreter died of %s\n%s" % (signal.Signals(-done.returncode).name, done.stderr))
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stdout.split(), expected, done.stderr)
                self.assertNotIn("Exception ignored", done.stderr)


if __name__ == "__main__":
    unittest.main()
