# SPDX-License-Identifier: Apache-2.0
"""The python-can transport, on python-can's own virtual interface, bridged to the virtual gripper."""

import unittest
import uuid
import zlib

import zugripper
from zugripper import records

from . import support

if support.HAVE_CAN:
    import can
    from zugripper import can_transport


@unittest.skipUnless(support.HAVE_CAN, support.NO_CAN)
class FrameConversionTest(unittest.TestCase):
    def test_requests_are_padded_to_the_next_can_fd_length(self):
        rows = [(1, 1), (8, 8), (9, 12), (18, 20), (33, 48), (64, 64)]
        for length, on_bus in rows:
            with self.subTest(length=length):
                frame = records.ServoFrame.make(5, bytes(range(1, length + 1)))
                message = can_transport.frame_to_message(frame)
                self.assertEqual(len(message.data), on_bus)
                self.assertEqual(bytes(message.data[:length]), bytes(range(1, length + 1)))
                self.assertEqual(bytes(message.data[length:]), bytes(on_bus - length))
                self.assertTrue(message.is_fd and message.bitrate_switch and not message.is_extended_id)

    def test_identifiers_past_eleven_bits_go_extended_and_classic_can_carries_eight_bytes(self):
        self.assertTrue(can_transport.frame_to_message(records.ServoFrame.make(0x800, b"\xab")).is_extended_id)
        classic = can_transport.frame_to_message(records.ServoFrame.make(5, bytes(8)), fd=False)
        self.assertFalse(classic.is_fd)
        self.assertIsNone(can_transport.frame_to_message(records.ServoFrame.make(5, bytes(9)), fd=False))

    def test_received_frames_keep_identifier_and_length_and_error_frames_are_dropped(self):
        message = can.Message(arbitration_id=0x105, data=b"\xab\x01\x34\x12", is_fd=True, is_extended_id=False)
        frame = can_transport.message_to_frame(message)
        self.assertEqual((frame.id, frame.len, frame.payload()), (0x105, 4, b"\xab\x01\x34\x12"))
        # A 29-bit identifier keeps its flag: 0x00000105 is not the 11-bit 0x105.
        extended = can_transport.message_to_frame(can.Message(arbitration_id=0x105, data=b"\xab", is_extended_id=True))
        self.assertEqual(extended.id, 0x80000105)
        self.assertTrue(can_transport.frame_to_message(extended).is_extended_id)
        self.assertEqual(can_transport.frame_to_message(extended).arbitration_id, 0x105)

        self.assertIsNone(can_transport.message_to_frame(can.Message(arbitration_id=0x105, is_error_frame=True)))
        self.assertIsNone(can_transport.message_to_frame(can.Message(arbitration_id=0x105, is_remote_frame=True)))


class _RefusingBus(can.BusABC if support.HAVE_CAN else object):
    """A bus whose transmit queue is always full."""

    def __init__(self):
        super().__init__(channel="refusing")

    def send(self, msg, timeout=None):
        raise can.CanOperationError("transmit buffer full")

    def _recv_internal(self, timeout):
        return None, False


@unittest.skipUnless(support.HAVE_CAN, support.NO_CAN)
@support.needs_sim
class BridgedVirtualGripperTest(unittest.TestCase):
    """Host: CanTransport on one end of a virtual channel; device: CanDevice on the other."""

    def setUp(self):
        channel = "zugripper-" + uuid.uuid4().hex
        self.host_bus = can.Bus(interface="virtual", channel=channel)
        self.device_bus = can.Bus(interface="virtual", channel=channel)
        # Version segments of ten bytes travel in twelve-byte frames, a CAN FD length.
        self.device = zugripper.VirtualGripper(5, version_segment_size=10)
        self.node = zugripper.CanDevice(self.device, self.device_bus)
        self.transport = zugripper.CanTransport(self.host_bus)
        self.gripper = zugripper.Gripper(self.transport, 5, timeout=1.0)
        self.addCleanup(self.device_bus.shutdown)
        self.addCleanup(self.host_bus.shutdown)
        self.addCleanup(self.device.close)
        self.addCleanup(self.node.close)
        self.addCleanup(self.transport.close)

    def test_commands_of_every_family_reach_the_device(self):
        g = self.gripper
        self.assertEqual(g.encoder_now(), 5000)
        g.set_speed_pid(zugripper.PidGains(11, 22, 33))
        self.assertEqual(g.get_speed_pid(), zugripper.PidGains(11, 22, 33))
        g.set_calibration_polynomial(1, 2, 0.25, 3)
        self.assertEqual(g.get_calibration_polynomial(1).coefficient, 0.25)
        self.assertEqual(g.version(), "ZuGripper FW 3.2.1 virtual")
        self.assertEqual(g.serial_number(), b"ZG-VIRTUAL-0000000000000000000000001")
        g.set_canfd_baud_rate(1000000, 5000000)  # nine bytes: a twelve-byte frame on the bus
        self.assertEqual(self.device.state()["canDataRate"], 5000000)
        g.set_motion_enable(True)
        self.assertEqual(g.motion_control(1, 5500).code, 0xCF)
        self.assertEqual(self.device.state()["target"], 5500)
        self.assertGreater(self.transport.sent, 0)
        self.assertGreater(self.transport.received, 0)

    def test_upgrade_chunks_fit_can_fd_frames_and_the_image_is_installed(self):
        # 2048 = 46 chunks of 44 and a tail of 24, which needs two frames (20 + 4) to fit.
        image = bytes(range(256)) * 8
        result = zugripper.upgrade_firmware(self.gripper, image, progress=None)
        self.assertEqual(result.chunk, 44)  # 44 + 4 header bytes = 48, a CAN FD length; 48 would not fit
        self.assertEqual(result.chunks, 48)
        self.assertEqual(self.device.installed_image_crc(), (zlib.crc32(image), len(image)))

    def test_log_download_over_the_bus(self):
        download = zugripper.download_log(self.gripper, progress=None)
        self.assertEqual(download.data, self.device.log()[:len(download.data)])
        self.assertEqual(download.stop_value, zlib.crc32(download.data))

    def test_periodic_status_frames_reach_a_listener(self):
        with self.gripper.listen_status() as listener:
            self.gripper.set_update_rate(100)
            statuses = [listener.get(timeout=2.0) for _ in range(3)]
        self.assertEqual([s.value1 for s in statuses], [5000] * 3)

    def test_a_timeout_counts_seconds_of_the_tick_source(self):
        self.gripper.device_id = 9  # nobody there
        with self.assertRaises(zugripper.Timeout):
            self.gripper.encoder_now(timeout=0.05)
        self.assertGreaterEqual(self.transport.ticks, 40)


class _ExtendedReplies:
    """A far end that answers every request through the virtual gripper, from the 29-bit form of
    the reply identifier: another node's traffic that looks like the gripper's replies."""

    def __init__(self, device, bus):
        import threading
        self.device, self.bus, self._stop = device, bus, threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.is_set():
            message = self.bus.recv(0.01)
            if message is None:
                continue
            for frame in self.device.handle_frame(can_transport.message_to_frame(message)):
                reply = can_transport.frame_to_message(frame)
                reply.is_extended_id = True
                self.bus.send(reply)

    def close(self):
        self._stop.set()
        self._thread.join()


@unittest.skipUnless(support.HAVE_CAN, support.NO_CAN)
@support.needs_sim
class SharedBusTest(unittest.TestCase):
    """What other traffic on the bus must not do to the transport."""

    def open(self, host_options=None, device_bus_options=None, **transport_options):
        channel = "zugripper-" + uuid.uuid4().hex
        host = can.Bus(interface="virtual", channel=channel, **(host_options or {}))
        far = can.Bus(interface="virtual", channel=channel, **(device_bus_options or {}))
        device = zugripper.VirtualGripper(5, version_segment_size=10)
        self.addCleanup(far.shutdown)
        self.addCleanup(host.shutdown)
        self.addCleanup(device.close)
        return host, far, device

    def test_own_frames_are_not_replies_and_set_id_follows_the_device(self):
        host, far, device = self.open(host_options={"receive_own_messages": True})
        node = zugripper.CanDevice(device, far)
        self.addCleanup(node.close)
        # No filter: the host's own requests come back to it, as on a bus that echoes them.
        with zugripper.CanTransport(host, receive_filter=False) as transport:
            gripper = zugripper.Gripper(transport, 5, timeout=1.0)
            self.assertEqual(gripper.encoder_now(), 5000)
            gripper.set_id(6)
            self.assertEqual((gripper.device_id, device.state()["id"]), (6, 6))
            self.assertEqual(gripper.encoder_now(), 5000)

    def test_a_29_bit_frame_is_never_taken_as_an_11_bit_reply(self):
        for receive_filter in (False, True):
            with self.subTest(receive_filter=receive_filter):
                host, far, device = self.open()
                node = _ExtendedReplies(device, far)
                self.addCleanup(node.close)
                with zugripper.CanTransport(host, receive_filter=receive_filter) as transport:
                    with self.assertRaises(zugripper.Timeout):
                        zugripper.Gripper(transport, 5, timeout=0.2).encoder_now()
                    # Without the filter the frames reach the receive entry and are not matched.
                    self.assertEqual(transport.received > 0, not receive_filter)

    def test_commands_beside_the_applications_own_notifier_and_logger(self):
        host, far, device = self.open()
        node = zugripper.CanDevice(device, far)
        self.addCleanup(node.close)
        logged = can.BufferedReader()
        notifier = can.Notifier(host, [logged], timeout=0.01)
        self.addCleanup(notifier.stop)
        with zugripper.CanTransport(host, notifier=notifier) as transport:
            gripper = zugripper.Gripper(transport, 5, timeout=1.0)
            for k in range(200):
                self.assertEqual(gripper.motion_control(0).position, 5000, "command %d" % k)
            self.assertEqual(gripper.version(), "ZuGripper FW 3.2.1 virtual")
        frames = 0
        while logged.get_message(0) is not None:
            frames += 1
        self.assertEqual(frames, transport.received)
        self.assertGreaterEqual(frames, 201)


class _NoReceiveThread(zugripper.CanTransport if support.HAVE_CAN else object):
    """A CanTransport whose receive thread takes nothing: only the commands' own threads receive."""

    def _receive_loop(self):
        pass


@unittest.skipUnless(support.HAVE_CAN, support.NO_CAN)
@support.needs_sim
class CallerServicesTheBusTest(unittest.TestCase):
    """A waiting command receives its reply on its own thread, needing no other Python thread."""

    def test_exchanges_complete_without_a_receive_thread(self):
        with zugripper.VirtualGripper(5) as device:
            with _NoReceiveThread(support.AnsweringBus(device), receive_filter=False) as transport:
                gripper = zugripper.Gripper(transport, 5, timeout=1.0)
                self.assertEqual(gripper.encoder_now(), 5000)
                gripper.set_position_pid(zugripper.PidGains(7, 8, 9))
                self.assertEqual(gripper.get_position_pid(), zugripper.PidGains(7, 8, 9))
                self.assertEqual(gripper.serial_number(), b"ZG-VIRTUAL-0000000000000000000000001")
                # Version segments come back to back inside send(): the calling thread takes them all.
                self.assertEqual([gripper.version() for _ in range(5)], ["ZuGripper FW 3.2.1 virtual"] * 5)
                gripper.set_id(6)
                self.assertEqual(gripper.encoder_now(), 5000)
                # Nobody answers device 9: the wait ends at its timeout although no tick thread
                # could run while the call kept the interpreter lock.
                gripper.device_id = 9
                with self.assertRaises(zugripper.Timeout):
                    gripper.encoder_now(timeout=0.05)

    def test_a_command_of_several_exchanges_ends_at_its_timeout_when_a_later_reply_is_lost(self):
        # The serial-number read is six exchanges; the device drops the third reply. The call
        # keeps the interpreter lock throughout, so its wait must end by itself.
        with zugripper.VirtualGripper(5) as device:
            device.set_faults(drop=1.0, skip_replies=2)
            with _NoReceiveThread(support.AnsweringBus(device), receive_filter=False) as transport:
                gripper = zugripper.Gripper(transport, 5, timeout=0.1)
                with self.assertRaises(zugripper.Timeout):
                    gripper.serial_number()
                device.clear_faults()
                self.assertEqual(gripper.encoder_now(), 5000)

    def test_the_applications_own_hook_does_not_keep_a_command_waiting(self):
        with zugripper.VirtualGripper(5) as device:
            with _NoReceiveThread(support.AnsweringBus(device), receive_filter=False) as transport:
                hook = transport.add_hook(0x1FF, 0x77)  # never comes
                gripper = zugripper.Gripper(transport, 5, timeout=1.0)
                self.assertEqual(gripper.encoder_now(), 5000)
                self.assertFalse(hook.fired.is_set())
                self.assertTrue(hook.delete())

    def test_commands_from_several_threads_over_one_bus(self):
        import threading
        channel = "zugripper-" + uuid.uuid4().hex
        host, far = can.Bus(interface="virtual", channel=channel), can.Bus(interface="virtual", channel=channel)
        self.addCleanup(far.shutdown)
        self.addCleanup(host.shutdown)
        with zugripper.VirtualGripper(5) as device, zugripper.CanDevice(device, far):
            with zugripper.CanTransport(host, hook_capacity=8) as transport:
                gripper = zugripper.Gripper(transport, 5, timeout=2.0)
                failures, results = [], []

                def run(k):
                    try:
                        for _ in range(30):
                            results.append(gripper.encoder_now() if k % 2 else gripper.get_speed_pid().kp)
                    except Exception as e:  # reported below
                        failures.append(e)
                threads = [threading.Thread(target=run, args=(k,)) for k in range(4)]
                for t in threads:
                    t.start()
                for t in threads:
                    t.join()
                self.assertEqual(failures, [])
                self.assertEqual(len(results), 120)
                self.assertEqual(gripper.version(), "ZuGripper FW 3.2.1 virtual")


@unittest.skipUnless(support.HAVE_CAN, support.NO_CAN)
class SendFailureTest(unittest.TestCase):
    def test_a_bus_that_refuses_the_frame_gives_send_failed(self):
        with zugripper.CanTransport(_RefusingBus(), close_bus=True) as transport:
            with self.assertRaises(zugripper.SendFailed):
                zugripper.Gripper(transport, 5).encoder_now()

    def test_classic_can_cannot_carry_a_nine_byte_request(self):
        bus = can.Bus(interface="virtual", channel="zugripper-" + uuid.uuid4().hex)
        with zugripper.CanTransport(bus, fd=False, close_bus=True) as transport:
            gripper = zugripper.Gripper(transport, 5)
            with self.assertRaises(zugripper.SendFailed):
                gripper.set_canfd_baud_rate(1000000, 5000000, timeout=0)
            gripper.clear_fault(timeout=0)  # one byte: sent
            self.assertEqual(transport.sent, 1)
