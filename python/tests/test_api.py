# SPDX-License-Identifier: Apache-2.0
"""The package as a Python user meets it: values refused before the first frame goes out, moves
that wait and raise when the device does not carry them out, the status as the tool shows it,
and help() and dir() that tell what there is."""

import inspect
import os
import re
import subprocess
import unittest
from unittest import mock

import zugripper
from zugripper import MotionError, MotionState, MotionStatus, StatusFlag
from zugripper import gripper as gripper_module

from . import support


@support.needs_sim
class RefusedBeforeSendingTest(unittest.TestCase):
    def test_values_the_device_cannot_take_raise_naming_them_and_send_nothing(self):
        image = bytes(100)
        # (what, call(gripper, device, transport), exception, message)
        rows = [
            ("upgrade send-only", lambda g, d, t: zugripper.upgrade_firmware(g, image, timeout=0, progress=None),
             ValueError, "timeout is 0: a transfer needs the device's answers"),
            ("upgrade start send-only", lambda g, d, t: zugripper.upgrade_firmware(g, image, start_timeout=0),
             ValueError, "start_timeout is 0"),
            ("log send-only", lambda g, d, t: zugripper.download_log(g, timeout=0), ValueError, "timeout is 0"),
            ("upgrade of no gripper", lambda g, d, t: zugripper.upgrade_firmware(t, image), TypeError,
             "gripper must be a zugripper Gripper"),
            ("timeout beyond any float", lambda g, d, t: zugripper.Gripper(t, timeout=10 ** 400), ValueError,
             r"timeout is 1000000000000\.\.\.\(401 digits\), beyond any floating-point number"),
            ("identifier beyond any float", lambda g, d, t: zugripper.Gripper(t, device_id=10 ** 400), ValueError,
             r"device_id is 1000000000000\.\.\.\(401 digits\), outside 0\.\.255"),
            ("send-only default", lambda g, d, t: zugripper.Gripper(t, timeout=0), ValueError,
             "the default timeout must be more than 0"),
            ("empty chunk", lambda g, d, t: g.write_upgrade_data(0, b""), zugripper.InvalidArgument,
             "data is 0 bytes: an upgrade chunk carries 1 to 60 bytes"),
            ("oversized chunk", lambda g, d, t: g.write_upgrade_data(0, b"x" * 61), zugripper.InvalidArgument,
             "data is 61 bytes: an upgrade chunk carries 1 to 60 bytes"),
            ("chunk past 24 bits", lambda g, d, t: g.write_upgrade_data(0xFFFFF0, b"x" * 20),
             zugripper.InvalidArgument, "ends past the 24-bit positions"),
            ("move past 16 bits", lambda g, d, t: g.move(70000), ValueError, "position is 70000, outside 0..65535"),
            ("move with a negative limit", lambda g, d, t: g.move(100, wait_limit=-1), ValueError, "wait_limit"),
            ("move send-only", lambda g, d, t: g.move(100, timeout=0), ValueError, "move needs the device's reply"),
            ("status send-only", lambda g, d, t: g.status(timeout=0), ValueError, "status needs the device's reply"),
            ("waiting home send-only", lambda g, d, t: g.home(wait=True, timeout=0), ValueError, "home needs"),
            ("fault code past a byte", lambda g, d, t: d.raise_fault(300), ValueError, "code is 300, outside 0..255"),
            ("negative ticks", lambda g, d, t: d.advance(-1), ValueError, "ticks is -1"),
            ("ticks of text", lambda g, d, t: d.advance("5"), TypeError, "ticks must be an integer"),
            ("object position of text", lambda g, d, t: d.set_object_position("5"), TypeError, "position must be"),
        ]
        with support.sim_gripper() as (g, device, transport):
            before = device.state()
            for what, call, error, message in rows:
                with self.subTest(what):
                    sent = transport.frame_counts()[0]
                    with self.assertRaisesRegex(error, message):
                        call(g, device, transport)
                    self.assertEqual(transport.frame_counts()[0], sent, "a frame went out")
            after = device.state()
            self.assertEqual((after["fault"], after["upgradeState"]), (before["fault"], before["upgradeState"]))

    def test_an_interface_name_of_another_type_is_a_type_error(self):
        try:
            transport = zugripper.SocketCanTransport
        except ImportError as e:
            self.skipTest(str(e))
        with self.assertRaisesRegex(TypeError, "iface must be an interface name"):
            transport(5)

    def test_a_chunk_the_device_does_not_take_is_refused_not_a_position(self):
        with support.sim_gripper() as (g, _d, transport):
            sent = transport.frame_counts()[0]
            with self.assertRaisesRegex(zugripper.Refused, "did not take the chunk at 0x000000") as caught:
                g.write_upgrade_data(0, b"abcd")  # no upgrade was started
            self.assertEqual(caught.exception.details, 0xFFFFFF)
            self.assertEqual(transport.frame_counts()[0], sent + 1)


@support.needs_sim
class WaitingMotionTest(unittest.TestCase):
    def test_a_move_the_device_does_not_carry_out_raises_with_its_reason(self):
        # (what, set-up of the device, the move, reason, words of the message)
        rows = [
            ("disabled", lambda g: None, lambda g: g.move(8000, wait=True), "disabled", "has motion disabled"),
            ("braked", lambda g: (g.set_motion_enable(True), g.emergency_brake_release(2)),
             lambda g: g.move(8000, wait=True), "braked", "brake engaged"),
            ("outside the stroke", lambda g: g.set_motion_enable(True), lambda g: g.move(20000, wait=True),
             "fault", "reports fault 0x02 (target outside the stroke)"),
            ("homing disabled", lambda g: None, lambda g: g.home(wait=True), "disabled", "has motion disabled"),
        ]
        for what, prepare, move, reason, words in rows:
            with self.subTest(what), support.sim_gripper() as (g, device, _t):
                prepare(g)
                with self.assertRaises(MotionError) as caught:
                    move(g)
                self.assertEqual(caught.exception.reason, reason)
                self.assertIn(words, str(caught.exception))
                self.assertIsInstance(caught.exception.status, MotionStatus)
                # A refused homing stays a Refused for code that caught that before.
                self.assertEqual(isinstance(caught.exception, zugripper.Refused), what == "homing disabled")
                self.assertNotEqual(device.state()["motion"], MotionState.MOVING)

    def test_a_waiting_move_and_homing_return_the_status_they_ended_in(self):
        with support.sim_gripper() as (g, device, _t):
            g.set_motion_enable(True)
            homed = g.home(wait=True)
            self.assertTrue(homed.homed)
            self.assertFalse(homed.in_motion)
            status = g.move(7000, 8000, wait=True)
            self.assertEqual(device.state()["position"], 7000)
            self.assertEqual((status.position, status.target_reached), (7000, True))
            self.assertIsNone(g.home())  # without wait: started, nothing to report

    def test_a_motion_that_outlasts_its_limit_or_whose_wait_is_interrupted_is_stopped(self):
        class Interrupting:
            monotonic = staticmethod(gripper_module.time.monotonic)

            @staticmethod
            def sleep(seconds):
                raise KeyboardInterrupt

        for what in ("limit", "interrupt"):
            with self.subTest(what), support.sim_gripper() as (g, device, _t):
                g.set_motion_enable(True)
                with self.assertLogs("zugripper", "WARNING") if what == "interrupt" else _nothing():
                    if what == "limit":
                        with self.assertRaisesRegex(MotionError, "did not end within 0.05 s; sent stop") as caught:
                            g.move(9000, 200, wait=True, wait_limit=0.05)
                        self.assertEqual(caught.exception.reason, "timeout")
                    else:
                        with mock.patch.object(gripper_module, "time", Interrupting), \
                                self.assertRaises(KeyboardInterrupt):
                            g.move(9000, 200, wait=True)
                state = device.state()
                self.assertNotEqual(state["motion"], MotionState.MOVING)
                self.assertLess(state["position"], 8000)


class _nothing:
    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False


TOOL = os.environ.get("ZUGRIPPER_TOOL")


class StatusTextTest(unittest.TestCase):
    def test_states_and_flags_are_enumerations_that_read_as_the_tool_names_them(self):
        status = MotionStatus(0xCF, 2, 0xF, 1, 2, 3, bytes(16))
        self.assertIs(status.state, MotionState.HOLDING)
        self.assertEqual((status.state, str(status.state), f"{status.state:>8}"), ("holding", "holding", " holding"))
        self.assertEqual(status.flags, StatusFlag.ENABLED | StatusFlag.HOMED | StatusFlag.TARGET_REACHED
                         | StatusFlag.FAULT_PENDING)
        self.assertIn("target-reached", status.flags)
        self.assertNotIn("reached", StatusFlag(0))
        unknown = MotionState(9)
        self.assertEqual((int(unknown), str(unknown), unknown == "unknown"), (9, "unknown", True))
        with self.assertRaises(ValueError):
            MotionState(16)

    @unittest.skipUnless(TOOL and os.path.exists(TOOL), "ZUGRIPPER_TOOL (the built zugripper tool) is not set")
    def test_the_status_line_is_the_tools_for_every_state_and_flag(self):
        statuses, lines = [], []
        for state in range(7):
            for flags in range(16):
                data = bytes([0xCF, state << 4 | flags]) + (1234).to_bytes(2, "little") + \
                    (-56).to_bytes(2, "little", signed=True) + (78).to_bytes(2, "little") + bytes(16)
                statuses.append(MotionStatus(0xCF, state, flags, 1234, -56, 78, bytes(16)))
                lines.append("(%d.000000) vcan0 105##1%s" % (len(lines), data.hex().upper()))
        done = subprocess.run([TOOL, "decode", "-"], input="\n".join(lines) + "\n", capture_output=True, text=True,
                              timeout=30)
        self.assertEqual(done.returncode, 0, done.stderr)
        decoded = [line for line in done.stdout.splitlines() if "0xCF" in line]
        self.assertEqual(len(decoded), len(statuses))
        for status, line in zip(statuses, decoded):
            with self.subTest(state=status.status_high, flags=status.status_low):
                self.assertIn(str(status), line)


class HelpTest(unittest.TestCase):
    def test_every_public_gripper_method_names_its_command(self):
        undocumented = []
        for name, member in inspect.getmembers(zugripper.Gripper, inspect.isfunction):
            if name.startswith("_"):
                continue
            doc = inspect.getdoc(member) or ""
            if name != "ticks" and not re.search(r"\b0x[0-9A-F]{2}\b", doc):
                undocumented.append(name)
        self.assertEqual(undocumented, [])

    def test_dir_lists_the_transports_loaded_on_first_use(self):
        listed = dir(zugripper)
        for name in ("CanTransport", "SocketCanTransport", "VirtualGripper", "SimTransport", "Gripper", "aio"):
            with self.subTest(name):
                self.assertIn(name, listed)
        with self.assertRaisesRegex(AttributeError, "no attribute 'Nothing'"):
            zugripper.Nothing

    @support.needs_sim
    def test_the_virtual_gripper_lists_its_settings(self):
        doc = zugripper.VirtualGripper.__doc__
        self.assertNotIn("_CONFIG_NAMES", doc)
        for setting in ("encoder_limit", "update_rate", "erase_ticks"):
            self.assertIn(setting, doc)


if __name__ == "__main__":
    unittest.main()
