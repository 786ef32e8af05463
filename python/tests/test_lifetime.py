# SPDX-License-Identifier: Apache-2.0
"""Lifetimes that once crashed the interpreter: each case runs in its own interpreter, so that a
crash shows as a signal in the exit status instead of taking the suite down with it."""

import os
import signal
import subprocess
import sys
import textwrap
import unittest

from . import support

PACKAGE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run_case(body, timeout=120):
    """Runs body (Python source) in a fresh interpreter with the package importable."""
    env = dict(os.environ, PYTHONPATH=PACKAGE, PYTHONDONTWRITEBYTECODE="1")
    code = "import gc, threading, time, zugripper\n" + textwrap.dedent(body)
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=timeout)


class CaseTest(unittest.TestCase):
    def assertCaseRuns(self, body, expect_output=None, quiet=False):
        """quiet: nothing may be written to stderr either (an exception in a thread, say)."""
        done = run_case(body)
        if done.returncode < 0:
            self.fail("the interpreter died of %s\n%s" % (signal.Signals(-done.returncode).name, done.stderr))
        self.assertEqual(done.returncode, 0, done.stderr)
        if expect_output is not None:
            self.assertEqual(done.stdout.split(), expect_output, done.stderr)
        if quiet:
            self.assertEqual(done.stderr, "")
        return done


@support.needs_sim
class VirtualGripperLifetimeTest(CaseTest):
    def test_a_listener_dropped_without_close_keeps_taking_status_frames(self):
        self.assertCaseRuns("""
            seen = []
            with zugripper.VirtualGripper(5, update_rate=1000) as device, device.loopback() as bus:
                gripper = zugripper.Gripper(bus, 5, timeout=0.5)
                for _ in range(5):
                    gripper.listen_status(seen.append)   # dropped at once
                gc.collect()
                for _ in range(20):
                    gripper.encoder_now()
                    gc.collect()
                time.sleep(0.2)
                print(len(seen) > 100)
            """, ["True"])

    def test_close_while_another_thread_waits_ends_the_wait_with_transport_closed(self):
        # Device 9 is not there: the wait would last its whole 30 s without the close.
        self.assertCaseRuns("""
            results = []
            for _ in range(30):
                with zugripper.VirtualGripper(5) as device:
                    bus = device.loopback()
                    gripper = zugripper.Gripper(bus, 9, timeout=30)
                    def wait():
                        try:
                            gripper.encoder_now()
                        except Exception as e:
                            results.append(type(e).__name__)
                    thread = threading.Thread(target=wait)
                    thread.start()
                    time.sleep(0.01)
                    start = time.monotonic()
                    bus.close()
                    thread.join()
                    assert time.monotonic() - start < 5, "close waited for the timeout"
                    try:
                        gripper.encoder_now(timeout=0)
                    except zugripper.TransportClosed:
                        results.append("later call refused")
            print(set(results) == {"TransportClosed", "later call refused"}, len(results))
            """, ["True", "60"])

    def test_a_waiting_command_inside_a_callback_raises_at_once_and_the_error_reaches_the_listener(self):
        self.assertCaseRuns("""
            import logging
            logging.disable(logging.CRITICAL)
            with zugripper.VirtualGripper(5, update_rate=100) as device, device.loopback() as bus:
                gripper = zugripper.Gripper(bus, 5, timeout=5)
                listener = gripper.listen_status(lambda status: gripper.encoder_now())
                start = time.monotonic()
                try:
                    listener.get(timeout=2)
                    listener.get(timeout=2)
                except zugripper.WaitInCallback as e:
                    print("raised", time.monotonic() - start < 1)
                gripper.set_update_rate(0)
                listener.close()
                print(gripper.encoder_now())
            """, ["raised", "True", "5000"])

    def test_closing_listeners_and_hooks_around_a_closed_transport(self):
        self.assertCaseRuns("""
            with zugripper.VirtualGripper(5, update_rate=500) as device:
                bus = device.loopback()
                gripper = zugripper.Gripper(bus, 5, timeout=0.5)
                kept = gripper.listen_status()
                hook = bus.add_hook(0x105, 0xCF)   # the next periodic status frame
                gripper.listen_force_reports()
                gc.collect()
                assert hook.fired.wait(2)
                assert hook.frame.len >= 2 and hook.frame.data[0] == 0xCF
                bus.close()
                kept.close()
                print(hook.delete(), list(kept)[:0], kept.closed)
                bus.close()
            """, ["False", "[]", "True"])


@unittest.skipUnless(support.HAVE_CAN, support.NO_CAN)
@support.needs_sim
class CanTransportLifetimeTest(CaseTest):
    def test_a_virtual_gripper_closed_under_its_can_device(self):
        self.assertCaseRuns("""
            import can, uuid
            for _ in range(20):
                channel = uuid.uuid4().hex
                host, far = can.Bus(interface="virtual", channel=channel), can.Bus(interface="virtual", channel=channel)
                device = zugripper.VirtualGripper(5, update_rate=1000)
                node = zugripper.CanDevice(device, far)
                with zugripper.CanTransport(host) as bus:
                    zugripper.Gripper(bus, 5, timeout=1).encoder_now()
                    device.close()   # the device's thread is answering and ticking meanwhile
                    node.close()
                far.shutdown()
                host.shutdown()
            print("done")
            """, ["done"], quiet=True)

    def test_close_while_another_thread_waits_on_a_python_can_bus(self):
        self.assertCaseRuns("""
            import can, uuid
            results = []
            for _ in range(10):
                channel = uuid.uuid4().hex
                host, far = can.Bus(interface="virtual", channel=channel), can.Bus(interface="virtual", channel=channel)
                bus = zugripper.CanTransport(host, close_bus=True)
                gripper = zugripper.Gripper(bus, 9, timeout=30)
                listener = gripper.listen_status()
                del listener
                def wait():
                    try:
                        gripper.version()
                    except Exception as e:
                        results.append(type(e).__name__)
                thread = threading.Thread(target=wait)
                thread.start()
                time.sleep(0.02)
                far.send(can.Message(arbitration_id=0x109, data=b"\\xcf\\x10" + bytes(10), is_fd=True))
                bus.close()
                thread.join(5)
                far.shutdown()
            print(results == ["TransportClosed"] * 10)
            """, ["True"])


if __name__ == "__main__":
    unittest.main()
