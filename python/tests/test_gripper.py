# SPDX-License-Identifier: Apache-2.0
"""The Gripper against the virtual gripper, family by family, checked against the device's own
state rather than against what the binding returned."""

import math
import struct
import threading
import time
import unittest

import zugripper
from zugripper import CalibrationPoint, PidGains

from . import support

ENABLED, HOMED = 0x1, 0x2


@support.needs_sim
class MotionTest(unittest.TestCase):
    def setUp(self):
        context = support.sim_gripper()
        self.gripper, self.device, self.transport = context.__enter__()
        self.addCleanup(context.__exit__, None, None, None)

    def position(self):
        return self.device.state()["position"]

    def test_enabled_gripper_moves_to_the_target_and_reports_it(self):
        g = self.gripper
        g.set_motion_enable(True)
        self.assertTrue(self.device.state()["flags"] & ENABLED)
        first = g.motion_control(1, 7000, 20000)
        self.assertEqual((first.code, first.status_high), (0xCF, 1))  # moving
        self.assertTrue(support.wait_for(lambda: self.position() == 7000))
        status = g.motion_control(0)
        self.assertEqual(status.value1, 7000)
        self.assertEqual(g.encoder_now(), 7000)
        self.assertEqual(g.stroke(), 7000)

    def test_disabled_gripper_does_not_move(self):
        self.gripper.motion_control(1, 9000)
        time.sleep(0.05)
        self.assertEqual(self.position(), 5000)

    def test_values_that_overflow_their_field_raise_and_reach_no_device(self):
        # Each value, cut to its C type's low bits, would enable device 5 or move it to 7000.
        g, other = self.gripper, lambda device_id: zugripper.Gripper(self.transport, device_id, timeout=0.5)
        enabling = [
            ("device id 261", lambda: other(261).set_motion_enable(True)),
            ("device id -251", lambda: other(-251).set_motion_enable(True)),
            ("enable value 257", lambda: g.set_motion_enable(257)),
        ]
        for what, call in enabling:
            with self.subTest(what):
                with self.assertRaises(ValueError):
                    call()
                self.assertFalse(self.device.state()["flags"] & ENABLED)
        g.set_motion_enable(True)
        moving = [
            ("target 72536", lambda: g.motion_control(1, 7000 + 0x10000)),
            ("mode 257", lambda: g.motion_control(0x101, 7000)),
            ("target -58536", lambda: g.motion_control(1, 7000 - 0x10000)),
        ]
        for what, call in moving:
            with self.subTest(what):
                with self.assertRaises(ValueError):
                    call()
                self.assertEqual(self.device.state()["target"], 5000)
        idle = self.device.state()["upgradeState"]
        for what, call in [("chunk limit 256", lambda: g.start_upgrade(16, chunk_limit=256)),
                           ("transfer word -1", lambda: g.start_upgrade(16, transfer_word=-1))]:
            with self.subTest(what):
                with self.assertRaises(ValueError):
                    call()
                self.assertEqual(self.device.state()["upgradeState"], idle)

    def test_stop_halts_a_motion_where_it_is(self):
        g = self.gripper
        g.set_motion_enable(True)
        g.motion_control(1, 10000, 1000)  # slow: ten seconds to the end
        time.sleep(0.05)
        g.stop(0)
        halted = self.position()
        self.assertLess(halted, 10000)
        time.sleep(0.05)
        self.assertEqual(self.position(), halted)

    def test_homing_runs_to_the_open_end_and_sets_homed(self):
        g = self.gripper
        g.set_motion_enable(True)
        g.home(0)
        self.assertTrue(support.wait_for(lambda: self.device.state()["flags"] & HOMED))
        self.assertEqual(self.position(), 0)
        g.home_default()  # the twin sends value 0 as well

    def test_brake_engage_and_release(self):
        g = self.gripper
        g.emergency_brake_release(2)
        self.assertEqual(self.device.state()["brakeEngaged"], 1)
        g.emergency_brake_release(1)
        self.assertEqual(self.device.state()["brakeEngaged"], 0)
        with self.assertRaises(zugripper.Refused):
            g.emergency_brake_release(3)

    def test_clear_fault_clears_a_raised_fault(self):
        self.device.raise_fault(0x7F)
        self.assertEqual(self.device.state()["fault"], 0x7F)
        self.gripper.clear_fault()
        self.assertEqual(self.device.state()["fault"], 0)

    def test_motion_curve_and_motion_list(self):
        g = self.gripper
        g.set_motion_curve(2)
        self.assertEqual(g.get_motion_curve(), 2)
        g.set_motion_enable(True)
        g.apply_motion_list(1, 100)  # list 1: to the closed end
        self.assertEqual(self.device.state()["target"], 10000)
        with self.assertRaises(zugripper.Refused):
            g.apply_motion_list(1, 101)

    def test_control_parameters_pair_word_and_choice(self):
        g = self.gripper
        g.set_control_param(3, 4)
        self.assertEqual(g.get_control_param(), (3, 4))
        self.assertEqual(g.choice_read(), 4)
        g.control_write(0x1234)
        self.assertEqual(g.control_read(), 0x1234)
        self.assertEqual(self.device.state()["controlWord"], 0x1234)

    def test_internal_action_persists_the_settings(self):
        g = self.gripper
        g.execute_internal_action()
        self.assertEqual(self.device.state()["settingsSaves"], 1)
        self.assertEqual(g.persist_and_apply_settings(), 1 | 2 << 8)  # flag, then the save count
        self.assertEqual(self.device.state()["settingsSaves"], 2)

    def test_force_report_configuration_answers_with_a_report(self):
        report = self.gripper.set_force_report(1, 5)
        self.assertEqual(len(report.readings), 8)
        self.assertEqual(report.readings[2], 5000)  # the position reading
        state = self.device.state()
        self.assertEqual((state["forceReportMode"], state["forceReportPeriod"]), (1, 5))


@support.needs_sim
class DriveTest(unittest.TestCase):
    def test_each_pid_loop_round_trips_through_the_device(self):
        loops = [("position", "positionPid"), ("speed", "speedPid"), ("current", "currentPid")]
        with support.sim_gripper() as (g, device, _):
            for k, (loop, field) in enumerate(loops):
                with self.subTest(loop=loop):
                    gains = PidGains(1000 + k, 0xFFFF, k)
                    getattr(g, "set_%s_pid" % loop)(gains)
                    self.assertEqual(getattr(g, "get_%s_pid" % loop)(), gains)
                    self.assertEqual(device.state()[field], (gains.kp, gains.ki, gains.kd))

    def test_protection_and_pure_current(self):
        with support.sim_gripper() as (g, device, _):
            g.set_protection(0x00F0)
            self.assertEqual(g.get_protection(), 0x00F0)
            g.check_protection()
            g.apply_protection()  # no payload: the stored word stays
            g.set_pure_current(300)
            state = device.state()
            self.assertEqual((state["protection"], state["pureCurrent"]), (0x00F0, 300))

    def test_readings_and_their_untested_twins_agree(self):
        with support.sim_gripper(encoder_limit=12000) as (g, device, _):
            self.assertEqual((g.encoder_limit(), g.stroke_limit()), (12000, 12000))
            self.assertEqual((g.encoder_rated(), g.read_encoder_value()), (4096, 4096))
            g.set_encoder_rated(2048)
            self.assertEqual(g.encoder_rated(), 2048)
            with self.assertRaises(zugripper.Refused):
                g.set_encoder_rated(0)
            self.assertIsInstance(g.iq_current(), int)

    def test_communication_mode_round_trips(self):
        with support.sim_gripper() as (g, device, _):
            g.set_comm_mode(b"\x01\x02\x03\xFE")
            self.assertEqual(g.get_comm_mode(), b"\x01\x02\x03\xFE")
            self.assertEqual(device.state()["commMode"], b"\x01\x02\x03\xFE")
            with self.assertRaises(ValueError):
                g.set_comm_mode(b"\x01")


@support.needs_sim
class CalibrationTest(unittest.TestCase):
    def test_a_written_point_reads_back_through_both_segments(self):
        with support.sim_gripper() as (g, _, _t):
            g.calibrate_touch_sensor()
            adc = g.touch_calibration_adc()
            g.set_calibration_point(CalibrationPoint(2, word5=300, word9=4000, byte11=7))
            point = g.get_calibration_point(2)
            self.assertEqual((point.index, point.byte2, point.word3), (2, 1, adc))  # set, with the ADC then
            self.assertEqual((point.word5, point.word9, point.byte11), (300, 4000, 7))
            first = g.get_calibration_point_segment1(2)
            self.assertEqual((first.word5, first.word9), (300, 0))
            second = g.get_calibration_point_segment2(2)
            self.assertEqual((second.word5, second.word9, second.byte11), (0, 4000, 7))
            with self.assertRaises(zugripper.Refused):
                g.set_calibration_point(CalibrationPoint(8))

    def test_polynomial_coefficients_travel_bit_for_bit(self):
        nan_bits = 0x7FC12345
        rows = [("a plain value", 1.5, 0x3FC00000), ("a negative zero", -0.0, 0x80000000),
                ("a NaN with its payload", struct.unpack("<f", struct.pack("<I", nan_bits))[0], nan_bits)]
        with support.sim_gripper() as (g, _, _t):
            for k, (what, value, bits) in enumerate(rows):
                with self.subTest(coefficient=what):
                    g.set_calibration_polynomial(k, 9 + k, value, 0xA0 + k)
                    entry = g.get_calibration_polynomial(k)
                    self.assertEqual((entry.second, entry.coefficient_bits, entry.trailer), (9 + k, bits, 0xA0 + k))
                    if not math.isnan(value):
                        self.assertEqual(entry.coefficient, value)


@support.needs_sim
class MaintenanceTest(unittest.TestCase):
    def test_version_is_assembled_from_its_segments(self):
        rows = [("default segments", {}, "ZuGripper FW 3.2.1 virtual"),
                ("one-byte segments", dict(version="FW 9", version_segment_size=1), "FW 9"),
                ("one frame", dict(multi_frame=False), "ZuGripper FW 3.2.1 virtual")]
        for what, config, text in rows:
            with self.subTest(version=what), support.sim_gripper(**config) as (g, _, _t):
                self.assertEqual(g.version(), text)
                self.assertEqual(len(g.version_bytes()), 64)

    def test_serial_number_round_trips_in_six_pieces(self):
        with support.sim_gripper() as (g, device, _):
            self.assertEqual(g.serial_number(), b"ZG-VIRTUAL-0000000000000000000000001")
            g.set_serial_number("ZG-TEST-42")
            expected = b"ZG-TEST-42".ljust(36, b"\0")
            self.assertEqual(g.serial_number(), expected)
            self.assertEqual(device.state()["serial"], expected)
            with self.assertRaises(ValueError):
                g.set_serial_number(bytes(37))

    def test_motor_information_and_reset(self):
        with support.sim_gripper() as (g, device, _):
            info = g.motor_information()
            self.assertEqual((info.code, info.value1), (0xA0, 5000))
            g.reset()
            self.assertEqual(device.state()["resets"], 1)

    def test_log_settings_use_zero_for_success(self):
        with support.sim_gripper() as (g, device, _):
            g.log_set_enable(1, 2)
            self.assertEqual((device.state()["logEnable"], device.state()["logLevel"]), (1, 2))
            with self.assertRaises(zugripper.Refused):
                g.log_set_enable(5, 0)

    def test_log_upload_reads_what_the_device_holds(self):
        with support.sim_gripper() as (g, device, _):
            log = device.log()
            opened = g.start_log_upload()
            self.assertEqual((opened.total, opened.chunk_limit), (len(log), 4))
            self.assertEqual(g.read_log_data(8, 3), log[8:11])
            self.assertIsInstance(g.stop_log_upload(), int)
            g.clear_log()
            self.assertLess(len(device.log()), len(log))
            with self.assertRaises(ValueError):
                g.read_log_data(0, 5)

    def test_set_id_moves_the_gripper_to_the_new_identifier(self):
        with support.sim_gripper() as (g, device, _):
            g.set_id(7)
            self.assertEqual((g.device_id, device.state()["id"]), (7, 7))
            self.assertEqual(g.encoder_now(), 5000)

    def test_bus_rates_are_checked_by_the_device(self):
        with support.sim_gripper() as (g, device, _):
            g.set_canfd_baud_rate(500000, 2000000)
            g.set_rs485_baud_rate(921600)
            state = device.state()
            self.assertEqual((state["canNominalRate"], state["canDataRate"], state["rs485Rate"]),
                             (500000, 2000000, 921600))
            with self.assertRaises(zugripper.Refused):
                g.set_canfd_baud_rate(123, 2000000)
            with self.assertRaises(zugripper.Refused):
                g.set_rs485_baud_rate(1234)

    def test_recover_restores_factory_gains_and_reports_a_refusal(self):
        with support.sim_gripper() as (g, _, _t):
            factory = g.get_position_pid()
            g.set_position_pid(PidGains(1, 2, 3))
            g.recover(0x01)
            self.assertEqual(g.get_position_pid(), factory)
            with self.assertRaises(zugripper.Refused) as caught:
                g.recover(0)
            self.assertEqual(caught.exception.details, 0x1F)

    def test_update_rate_reply_is_returned_and_a_refusal_carries_it(self):
        with support.sim_gripper() as (g, device, _):
            self.assertEqual(g.set_update_rate(50)[:4], b"\xee\x01\x32\x00")
            self.assertEqual(device.state()["updateRate"], 50)
            with self.assertRaises(zugripper.Refused) as caught:
                g.set_update_rate(5000)  # more than one frame per tick
            self.assertEqual(caught.exception.details[:4], b"\xee\x00\x32\x00")


@support.needs_sim
class SendOnlyAndTimeoutTest(unittest.TestCase):
    def test_timeout_zero_sends_and_returns_none(self):
        with support.sim_gripper() as (g, device, transport):
            self.assertIsNone(g.set_motion_curve(3, timeout=0))
            self.assertIsNone(g.get_motion_curve(timeout=0))
            self.assertIsNone(g.start_upgrade(100, timeout=0))
            self.assertTrue(support.wait_for(lambda: device.state()["motionCurve"] == 3))
            self.assertEqual(transport.frame_counts()[0], 3)

    def test_seconds_become_ticks_within_the_counter_range(self):
        with support.sim_gripper() as (g, _, transport):
            rows = [(0, 0), (0.0001, 1), (0.1, 100), (1.2345, 1234), (59.999, 59999)]
            for seconds, ticks in rows:
                with self.subTest(seconds=seconds):
                    self.assertEqual(transport.seconds_to_ticks(seconds), ticks)
            for wrong, error in ((60.0, ValueError), (-0.1, ValueError), (float("nan"), ValueError),
                                 (float("inf"), ValueError), (None, TypeError), ("0.1", TypeError)):
                with self.subTest(seconds=wrong), self.assertRaisesRegex(error, "timeout"):
                    transport.seconds_to_ticks(wrong)
            g.timeout = 0.2  # the default applies where a call gives none
            self.assertEqual(g.ticks(None), 200)

    def test_commands_from_several_threads_share_one_bus(self):
        with support.sim_gripper(hook_capacity=4) as (g, _, _t):
            results, failures = [], []

            def reader(read, expected):
                try:
                    for _ in range(50):
                        results.append(read() == expected)
                except zugripper.ZuGripperError as e:
                    failures.append(e)
            threads = [threading.Thread(target=reader, args=args) for args in
                       ((g.encoder_limit, 10000), (g.encoder_rated, 4096), (g.get_motion_curve, 0))]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            self.assertEqual(failures, [])
            self.assertEqual(results, [True] * 150)


@support.needs_sim
class ListenerTest(unittest.TestCase):
    def test_periodic_status_reaches_callback_and_iterator(self):
        with support.sim_gripper() as (g, device, _):
            seen = []
            with g.listen_status(seen.append) as listener:
                g.set_update_rate(200)
                g.set_motion_enable(True)
                g.motion_control(1, 6000, 20000)
                positions = []
                for status in listener:
                    self.assertEqual(status.code, 0xCF)
                    positions.append(status.value1)
                    if status.value1 == 6000 or len(positions) > 500:
                        break
                self.assertEqual(positions[-1], 6000)
                self.assertEqual(positions, sorted(positions))  # closing: the position only grows
                self.assertGreaterEqual(len(seen), len(positions))
                self.assertIsInstance(listener.latest, zugripper.MotionStatus)
            self.assertEqual(listener.errors, [])

    def test_closing_ends_iteration_and_get_times_out_without_frames(self):
        with support.sim_gripper() as (g, _, _t):
            listener = g.listen_status()
            with self.assertRaises(zugripper.Timeout):
                listener.get(timeout=0.05)
            threading.Timer(0.05, listener.close).start()
            self.assertEqual(list(listener), [])

    def test_force_reports_and_a_full_listen_table(self):
        with support.sim_gripper(listen_capacity=1) as (g, _, _t):
            with g.listen_force_reports() as reports:
                with self.assertRaises(zugripper.Busy):
                    g.listen_status()
                g.set_force_report(1, 2)
                report = reports.get(timeout=2.0)
                self.assertEqual(len(report.readings), 8)

    def test_the_queue_keeps_the_newest_items(self):
        with support.sim_gripper() as (g, _, _t):
            with g.listen_status(queue_size=3) as listener:
                g.set_update_rate(500)
                self.assertTrue(support.wait_for(lambda: listener.count >= 10))
                g.set_update_rate(0)
                time.sleep(0.05)  # frames already on their way
                items = [listener.get(timeout=0.1) for _ in range(3)]
                with self.assertRaises(zugripper.Timeout):
                    listener.get(timeout=0.05)
                self.assertEqual(items[-1], listener.latest)  # the oldest were dropped, not the newest
