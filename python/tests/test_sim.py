# SPDX-License-Identifier: Apache-2.0
"""The virtual gripper's C API on its own: the device-only mode and the loopback's life cycle."""

import ctypes
import unittest

import zugripper
from zugripper import records, sim

from . import support


def request(device_id, *data):
    return records.ServoFrame.make(device_id, bytes(data))


@support.needs_sim
class DeviceOnlyTest(unittest.TestCase):
    def test_a_request_is_answered_with_the_device_frames(self):
        with zugripper.VirtualGripper(5) as device:
            replies = device.handle_frame(request(5, 0xAB))
            self.assertEqual([(f.id, f.payload()) for f in replies], [(0x105, b"\xab\x01\x88\x13")])  # 5000
            self.assertEqual(device.handle_frame(request(6, 0xAB)), [])  # another device's request
            self.assertEqual(len(device.handle_frame(request(5, 0xF0))), 5)  # 27 bytes in 6-byte segments

    def test_device_time_brings_the_periodic_frames(self):
        with zugripper.VirtualGripper(5) as device:
            device.handle_frame(request(5, 0xEE, 100, 0))  # 100 status frames per second
            frames = device.advance(1000)
            self.assertEqual(device.now, 1000)
            self.assertEqual(len(frames), 100)
            self.assertTrue(all(f.id == 0x105 and f.data[0] == 0xCF for f in frames))

    def test_the_device_goes_back_to_device_only_after_its_loopback(self):
        with zugripper.VirtualGripper(5) as device:
            with device.loopback() as transport:
                with self.assertRaises(RuntimeError):
                    device.handle_frame(request(5, 0xAB))
                with self.assertRaises(RuntimeError):
                    device.loopback()
                self.assertEqual(zugripper.Gripper(transport, 5).encoder_limit(), 10000)
                self.assertEqual(device.state()["id"], 5)  # inspected while the loopback runs
            self.assertEqual(len(device.handle_frame(request(5, 0xAB))), 1)

    def test_without_a_tick_thread_time_moves_only_by_advance(self):
        with zugripper.VirtualGripper(5) as device, device.loopback(tick_period=0) as transport:
            before = device.now
            transport.advance(25)
            self.assertEqual((device.now - before, transport.ticks), (25, 25))

    def test_the_loopback_pads_every_length_as_the_python_transports_do(self):
        # The C++ links and the Python transports each know the CAN FD lengths: they must agree.
        sent = []
        tap = sim.SimTapFn(lambda _context, direction, frame: sent.append(frame.contents.len) if direction == 0 else None)
        with zugripper.VirtualGripper(5) as device, device.loopback(tick_period=0) as transport:
            device._c("SetTap", ctypes.cast(tap, ctypes.c_void_p), None)
            try:
                for n in range(records.FRAME_DATA_SIZE + 1):
                    transport.bus.contents.sendFrame(request(0x7F0, *range(n)))  # nobody's identifier
            finally:
                device._c("SetTap", None, None)
        self.assertEqual(sent, [records.fd_length(n) for n in range(records.FRAME_DATA_SIZE + 1)])
        self.assertEqual(sorted(set(sent)), list(records.FD_LENGTHS))

    def test_a_closed_loopback_is_not_used_again(self):
        with zugripper.VirtualGripper(5) as device:
            transport = device.loopback()
            gripper = zugripper.Gripper(transport, 5)
            listener = gripper.listen_status()
            transport.close()
            with self.assertRaisesRegex(zugripper.TransportClosed, "closed"):
                gripper.encoder_now()
            listener.close()
            self.assertEqual(list(listener), [])

    def test_unknown_settings_are_refused(self):
        with self.assertRaises(TypeError):
            zugripper.VirtualGripper(5, no_such_setting=1)

