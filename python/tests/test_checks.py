# SPDX-License-Identifier: Apache-2.0
"""Every value is checked before anything is sent: fields of the records, arguments of the
commands and the virtual gripper's settings, each error naming what was wrong."""

import unittest

import zugripper
from zugripper import CalibrationPoint, PidGains

from . import support


class RecordFieldTest(unittest.TestCase):
    def test_out_of_range_fields_are_refused_naming_the_field(self):
        rows = [
            (lambda: PidGains(70000, 1, 1), "PidGains.kp is 70000, outside 0..65535"),
            (lambda: PidGains(1, -1, 1), "PidGains.ki is -1"),
            (lambda: PidGains(1, 1, 65536), "PidGains.kd is 65536"),
            (lambda: CalibrationPoint(1, word5=70000), "CalibrationPoint.word5 is 70000"),
            (lambda: CalibrationPoint(1, byte11=300), "CalibrationPoint.byte11 is 300, outside 0..255"),
            (lambda: CalibrationPoint(256), "CalibrationPoint.index is 256"),
            (lambda: zugripper.Faults(drop=1.5), "Faults.drop is 1.5"),
            (lambda: zugripper.Faults(foreign_count=70000), "Faults.foreign_count is 70000"),
        ]
        for make, message in rows:
            with self.subTest(message), self.assertRaisesRegex(ValueError, message.replace(".", r"\.")):
                make()

    def test_wrong_types_are_type_errors_naming_the_field(self):
        rows = [(lambda: PidGains("1", 2, 3), "PidGains.kp"), (lambda: PidGains(1.5, 2, 3), "PidGains.kp"),
                (lambda: CalibrationPoint(None), "CalibrationPoint.index"),
                (lambda: zugripper.Faults(seed="x"), "Faults.seed")]
        for make, name in rows:
            with self.subTest(name), self.assertRaisesRegex(TypeError, name.replace(".", r"\.")):
                make()

    def test_fields_in_range_are_kept_and_ints_of_other_kinds_accepted(self):
        self.assertEqual(PidGains(0, 65535, True), PidGains(0, 65535, 1))
        self.assertEqual(CalibrationPoint(255, 255, 0, 65535).word3, 65535)


@support.needs_sim
class CommandArgumentTest(unittest.TestCase):
    def test_bad_arguments_raise_before_any_frame_is_sent(self):
        value_rows = [
            ("set_position_pid", lambda g: g.set_position_pid(PidGains(1, 2, 3)), None),  # control: is sent
            ("motion word", lambda g: g.motion_control(1, 70000), "word1 is 70000"),
            ("motion mode", lambda g: g.motion_control(256), "byte0 is 256"),
            ("enable", lambda g: g.set_motion_enable(2), "value is 2, outside 0..1"),
            ("set id", lambda g: g.set_id(300), "new_id is 300"),
            ("log position", lambda g: g.read_log_data(1 << 24), "position is 16777216"),
            ("upgrade size", lambda g: g.start_upgrade(-1), "size is -1"),
            ("rate", lambda g: g.set_update_rate(65536), "rate is 65536"),
            ("comm mode", lambda g: g.set_comm_mode(b"abc"), "mode is 3 bytes"),
            ("coefficient", lambda g: g.set_calibration_polynomial(1, 2, 1e39, 3), "coefficient"),
            ("timeout", lambda g: g.encoder_now(timeout=-1), "timeout is -1"),
            ("timeout range", lambda g: g.encoder_now(timeout=61), "timeout of 61 s"),
        ]
        type_rows = [
            ("pid record", lambda g: g.set_speed_pid((1, 2, 3)), "gains must be a PidGains"),
            ("point record", lambda g: g.set_calibration_point({"index": 1}), "point must be a CalibrationPoint"),
            ("text for a number", lambda g: g.set_encoder_rated("4096"), "value must be an integer, not str"),
            ("float for a number", lambda g: g.home(1.0), "value must be an integer, not float"),
            ("none for a number", lambda g: g.set_protection(None), "value must be an integer, not NoneType"),
            ("text for bytes", lambda g: g.set_comm_mode("abcd"), "mode must be bytes, not str"),
            ("int for bytes", lambda g: g.write_upgrade_data(0, 5), "data must be bytes, not int"),
            ("text for a timeout", lambda g: g.encoder_now(timeout="1"), "timeout must be a number, not str"),
            ("text for a coefficient", lambda g: g.set_calibration_polynomial(1, 2, "1", 3), "coefficient"),
        ]
        with support.sim_gripper() as (g, _, transport):
            sent = transport.frame_counts()[0]
            for what, call, message in value_rows + type_rows:
                with self.subTest(what):
                    if message is None:
                        call(g)
                        sent += 1
                        continue
                    error = TypeError if (what, call, message) in type_rows else ValueError
                    with self.assertRaisesRegex(error, message):
                        call(g)
                    self.assertEqual(transport.frame_counts()[0], sent, "a frame went out")

    def test_the_device_identifier_and_default_timeout_are_checked_when_set(self):
        with support.sim_gripper() as (g, _, _t):
            with self.assertRaisesRegex(ValueError, "device_id is 261"):
                zugripper.Gripper(g.transport, 261)
            with self.assertRaisesRegex(TypeError, "device_id must be an integer"):
                g.device_id = "5"
            with self.assertRaisesRegex(ValueError, "timeout"):
                g.timeout = float("nan")
            with self.assertRaisesRegex(TypeError, "transport must be a zugripper Transport"):
                zugripper.Gripper(object())
            self.assertEqual(g.device_id, 5)

    def test_virtual_gripper_settings_are_checked_against_their_c_fields(self):
        rows = [({"device_id": 300}, ValueError, "device_id is 300, outside 0..255"),
                ({"encoder_limit": -1}, ValueError, "encoder_limit is -1"),
                ({"version_segment_size": 0}, ValueError, "version_segment_size is 0"),
                ({"serial": "x" * 37}, ValueError, "serial is 37 bytes"),
                ({"version": 5}, TypeError, "version must be str or bytes"),
                ({"start_position": 1.5}, TypeError, "start_position must be an integer")]
        for settings, error, message in rows:
            with self.subTest(**{k: str(v)[:10] for k, v in settings.items()}), self.assertRaisesRegex(error, message):
                zugripper.VirtualGripper(**settings)


if __name__ == "__main__":
    unittest.main()
