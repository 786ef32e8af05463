# SPDX-License-Identifier: Apache-2.0
"""Every result code becomes its exception, through the paths that really produce it."""

import ctypes
import pickle
import unittest

import zugripper
from zugripper import errors, records

from . import support


class ExceptionHierarchyTest(unittest.TestCase):
    def test_each_result_code_maps_to_its_class_with_name_and_text(self):
        rows = [  # code, class, builtin it also is, name
            (250, zugripper.Timeout, TimeoutError, "timeout"),
            (251, zugripper.Refused, None, "refused"),
            (252, zugripper.InvalidArgument, ValueError, "null-argument"),
            (253, zugripper.Malformed, None, "malformed"),
            (254, zugripper.SendFailed, None, "send-failed"),
            (255, zugripper.Busy, None, "busy"),
            (17, zugripper.ZuGripperError, None, "unknown"),
        ]
        for code, cls, builtin, name in rows:
            with self.subTest(code=code):
                e = errors.error_for(code, "ZuGripper_GetEncoderNow")
                self.assertIs(type(e), cls)
                self.assertIsInstance(e, zugripper.ZuGripperError)
                if builtin:
                    self.assertIsInstance(e, builtin)
                self.assertEqual((e.code, e.name, e.command), (code, name, "ZuGripper_GetEncoderNow"))
                self.assertIn(str(code), str(e))
                self.assertIn(e.text, str(e))
                copy = pickle.loads(pickle.dumps(e))
                self.assertEqual((type(copy), copy.code, str(copy)), (cls, code, str(e)))

    def test_check_passes_zero_and_raises_everything_else(self):
        errors.check(0)
        with self.assertRaises(zugripper.Refused):
            errors.check(251)


@support.needs_sim
class ResultCodeFromTheLibraryTest(unittest.TestCase):
    """Each code as a command really returns it; the exception names the export."""

    def test_device_faults_become_their_exceptions(self):
        rows = [  # what the device does, the command, exception, code
            ("drops the reply", dict(drop=1.0), lambda g: g.encoder_now(), zugripper.Timeout, 250),
            ("answers from another identifier", dict(wrong_id=1.0), lambda g: g.encoder_now(), zugripper.Timeout, 250),
            # a reply whose code differs never matches the wait for this code
            ("answers with another code", dict(corrupt_code=1.0), lambda g: g.encoder_now(), zugripper.Timeout, 250),
            ("refuses", dict(refuse=1.0), lambda g: g.set_motion_enable(True), zugripper.Refused, 251),
            ("clears the success flag", dict(corrupt_flag=1.0), lambda g: g.clear_fault(), zugripper.Refused, 251),
            ("answers after 255 foreign frames", dict(foreign=1.0, foreign_count=300), lambda g: g.encoder_now(),
             zugripper.Refused, 251),
        ]
        for what, faults, call, cls, code in rows:
            with self.subTest(device=what), support.sim_gripper(timeout=0.1) as (gripper, device, _):
                device.set_faults(**faults)
                with self.assertRaises(cls) as caught:
                    call(gripper)
                self.assertEqual(caught.exception.code, code)
                self.assertTrue(caught.exception.command.startswith("Zu"))
                self.assertEqual(device.faults_injected, 1)

    def test_a_late_log_reply_taken_by_the_next_read_is_malformed(self):
        with support.sim_gripper() as (gripper, device, _):
            gripper.start_log_upload()
            device.set_faults(late=1.0, late_ticks=400, only_code=0xE1)
            with self.assertRaises(zugripper.Timeout):
                gripper.read_log_data(0, timeout=0.005)
            # The reply for position 0 arrives while the read of position 4 waits: no echo, 253.
            with self.assertRaises(zugripper.Malformed) as caught:
                gripper.read_log_data(4, timeout=2.0)
            self.assertEqual((caught.exception.code, caught.exception.command), (253, "ZuFunc_ReadLogData"))

    def test_a_device_refusal_is_refused(self):
        with support.sim_gripper() as (gripper, device, _):
            with self.assertRaises(zugripper.Refused):
                gripper.set_motion_curve(9)  # the device knows curves 0..3
            self.assertEqual(device.state()["motionCurve"], 0)

    def test_no_device_at_the_identifier_times_out(self):
        with support.sim_gripper(timeout=0.05) as (gripper, _, transport):
            gripper.device_id = 9
            with self.assertRaises(zugripper.Timeout):
                gripper.get_motion_curve()
            self.assertEqual(transport.frame_counts(), (1, 0))

    def test_an_oversized_chunk_is_an_invalid_argument_and_nothing_is_sent(self):
        with support.sim_gripper() as (gripper, _, transport):
            with self.assertRaises(zugripper.InvalidArgument) as caught:
                gripper.write_upgrade_data(0, bytes(61))
            self.assertEqual(caught.exception.code, 252)
            self.assertEqual(transport.frame_counts(), (0, 0))

    def test_a_full_hook_table_is_busy_and_nothing_is_sent(self):
        with support.sim_gripper(hook_capacity=1) as (gripper, _, transport):
            # An application hook for a frame that never comes holds the only slot.
            waiting = records.ServoFrame.make(0x1FF, b"\x42")
            no_callback = records.HookCallbackFn()
            self.assertEqual(zugripper.lib.ZuGripper_AddHook(transport.bus, ctypes.byref(waiting), no_callback), 0)
            try:
                with self.assertRaises(zugripper.Busy):
                    gripper.encoder_now()
                self.assertEqual(transport.frame_counts(), (0, 0))
            finally:
                zugripper.lib.ZuGripper_DeleteHook(transport.bus, ctypes.byref(waiting))
            self.assertEqual(gripper.encoder_now(), 5000)

    def test_a_transport_that_refuses_the_frame_is_send_failed(self):
        sent = []

        def refuse(frame):
            sent.append(frame.payload())
            return False
        with zugripper.PythonBus(refuse) as bus:
            with self.assertRaises(zugripper.SendFailed):
                zugripper.Gripper(bus, 5).encoder_now()
        self.assertEqual(sent, [b"\xab"])

    def test_a_send_function_that_raises_is_send_failed_not_a_frame_sent(self):
        def broken(frame):
            raise RuntimeError("adapter unplugged")
        with zugripper.PythonBus(broken) as bus:
            with self.assertRaises(zugripper.SendFailed):
                zugripper.Gripper(bus, 5).clear_fault()


@support.needs_sim
class RefusalDetailsTest(unittest.TestCase):
    """The commands that deliver the device's answer together with 251 carry it in details."""

    def test_wrong_identifier_key_carries_the_reason(self):
        with support.sim_gripper(id_change_key=0x1234) as (gripper, device, _):
            with self.assertRaises(zugripper.Refused) as caught:
                gripper.set_id(7, word=0x9999)
            self.assertEqual(caught.exception.details, 2)  # the device's "wrong key"
            self.assertEqual((gripper.device_id, device.state()["id"]), (5, 5))

    def test_finish_with_a_wrong_value_carries_status_and_device_value(self):
        with support.sim_gripper(multi_frame=False) as (gripper, _, _t):
            # 44 bytes and the 4-byte header fill a 48-byte CAN FD frame: the bus adds no padding.
            image = bytes(range(44))
            start = gripper.start_upgrade(len(image), 0x0400, 44)
            self.assertEqual(start.state, 5)
            self.assertEqual(gripper.write_upgrade_data(0, image), 0)
            with self.assertRaises(zugripper.Refused) as caught:
                gripper.finish_upgrade(0xDEADBEEF)
            import zlib
            self.assertEqual(caught.exception.details, zugripper.UpgradeFinish(zlib.crc32(image), 1))
