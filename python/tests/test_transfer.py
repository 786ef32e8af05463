# SPDX-License-Identifier: Apache-2.0
"""Firmware upgrade and log download helpers against the virtual gripper."""

import io
import unittest
import zlib

import zugripper
from zugripper import transfer

from . import support

IMAGE = bytes((7 * k + 3) & 0xFF for k in range(3000))


class ChunkSizeTest(unittest.TestCase):
    def test_chunks_fit_the_frame_lengths_of_the_medium(self):
        fd = (0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64)
        rows = [  # limit, frame lengths, chunk
            (48, None, 48), (200, None, 60), (48, fd, 44), (60, fd, 60), (59, fd, 44), (7, fd, 4),
            (3, fd, 3), (48, tuple(range(9)), 4), (0, fd, 0)]
        for limit, lengths, chunk in rows:
            with self.subTest(limit=limit, lengths=lengths and len(lengths)):
                self.assertEqual(transfer.chunk_size(limit, lengths), chunk)


class ProgressBarTest(unittest.TestCase):
    def test_the_bar_redraws_one_line_and_ends_it(self):
        stream = io.StringIO()
        bar = transfer.ProgressBar("upgrade", 200, stream, width=10)
        bar(50, 200)
        bar(50, 200)  # unchanged: not drawn again
        bar(200, 200)
        bar.finish()
        self.assertEqual(stream.getvalue(), "\rupgrade [##........] 50/200 bytes  25%"
                                            "\rupgrade [##########] 200/200 bytes 100%\n")

    def test_auto_draws_nothing_when_stderr_is_not_a_terminal(self):
        report, finish = transfer._progress_for("auto", "log", 10)
        self.assertIsNone(report)
        finish()


@support.needs_sim
class UpgradeTest(unittest.TestCase):
    def test_the_image_is_installed_with_progress_up_to_its_size(self):
        # The device agrees 48-byte chunks, but the loopback pads like a CAN FD bus: 48 + 4 bytes
        # would travel as 64, so chunks are 44 (a 48-byte frame), and a tail of 10 goes as 8 + 2.
        rows = [(IMAGE, 69), (IMAGE[:98], 4)]  # image, chunks: 3000 = 68 * 44 + 8; 98 = 2 * 44 + 8 + 2
        for image, chunks in rows:
            with self.subTest(size=len(image)), support.sim_gripper() as (g, device, transport):
                self.assertEqual(transport.frame_lengths, (0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64))
                seen = []
                result = zugripper.upgrade_firmware(g, image, progress=lambda done, total: seen.append((done, total)))
                self.assertEqual(device.installed_image(), image)
                self.assertEqual(device.installed_image_crc(), (zlib.crc32(image), len(image)))
                self.assertEqual((result.crc32, result.device_value), (zlib.crc32(image), zlib.crc32(image)))
                self.assertEqual((result.chunk, result.transfer_word, result.retries), (44, 0x0400, 0))
                self.assertEqual(result.chunks, chunks)
                self.assertEqual(seen[-1], (len(image), len(image)))
                self.assertEqual([d for d, _ in seen], sorted(d for d, _ in seen))

    def test_lost_and_late_chunk_replies_are_retried(self):
        # Two faulted replies in a row; a late reply may still answer the retry of its own chunk.
        rows = [("lost", dict(drop=1.0), 2), ("late", dict(late=1.0, late_ticks=300), 1)]
        for what, faults, retries in rows:
            with self.subTest(replies=what), support.sim_gripper(timeout=0.05) as (g, device, _):
                device.set_faults(only_code=0xF2, skip_replies=3, max_faults=2, **faults)
                result = zugripper.upgrade_firmware(g, IMAGE, progress=None)
                self.assertEqual(device.installed_image(), IMAGE)
                self.assertGreaterEqual(result.retries, retries)

    def test_late_replies_landing_on_later_chunks_are_recognised(self):
        # Replies 30 ticks late with 10-tick waits: each lands on a chunk sent after its own.
        with support.sim_gripper(timeout=0.01) as (g, device, _):
            device.set_faults(late=0.2, late_ticks=30, only_code=0xF2, max_faults=6, seed=11)
            result = zugripper.upgrade_firmware(g, IMAGE, retries=10, progress=None)
            self.assertEqual(device.installed_image(), IMAGE)
            self.assertEqual(device.faults_injected, 6)
            self.assertGreaterEqual(result.retries, 6)

    def test_a_rejected_image_raises_with_the_device_status(self):
        with support.sim_gripper() as (g, device, _):
            with self.assertRaises(zugripper.TransferError) as caught:
                zugripper.upgrade_firmware(g, IMAGE, finish_value=0x12345678, progress=None)
            # Every chunk was taken: the finish is what failed, and details is its answer.
            self.assertEqual(caught.exception.command, "ZuFunc_FinishUpgrade")
            self.assertEqual(caught.exception.details.status, 1)  # the device's CRC mismatch
            self.assertEqual(device.installed_image(), b"")

    def test_a_chunk_the_device_does_not_take_stops_the_transfer(self):
        with support.sim_gripper() as (g, device, _):
            device.set_faults(refuse=1.0, only_code=0xF2, skip_replies=2)
            with self.assertRaises(zugripper.TransferError) as caught:
                zugripper.upgrade_firmware(g, IMAGE, retries=0, progress=None)
            self.assertEqual(caught.exception.details, transfer.NO_POSITION)

    def test_arguments_the_protocol_cannot_carry(self):
        with support.sim_gripper() as (g, _, _t):
            with self.assertRaises(ValueError):
                zugripper.upgrade_firmware(g, b"")
            with self.assertRaises(ValueError):
                zugripper.upgrade_firmware(g, bytes(0x1000000))


@support.needs_sim
class LogDownloadTest(unittest.TestCase):
    def test_the_log_arrives_whole_with_its_crc(self):
        with support.sim_gripper() as (g, device, _):
            seen = []
            download = zugripper.download_log(g, progress=lambda done, total: seen.append(done))
            self.assertEqual(download.data, device.log())
            self.assertEqual(download.stop_value, zlib.crc32(download.data))
            self.assertEqual(seen[-1], len(download.data))

    def test_lost_and_late_reads_are_read_again(self):
        rows = [("lost", dict(drop=1.0), 2), ("late", dict(late=1.0, late_ticks=300), 1)]
        for what, faults, retries in rows:
            with self.subTest(replies=what), support.sim_gripper(timeout=0.05) as (g, device, _):
                log = device.log()
                device.set_faults(only_code=0xE1, skip_replies=2, max_faults=2, **faults)
                download = zugripper.download_log(g, progress=None, retries=5)
                self.assertEqual(download.data, log)
                self.assertGreaterEqual(download.retries, retries)

    def test_a_failed_download_leaves_the_upload_closed(self):
        with support.sim_gripper(timeout=0.05) as (g, device, _):
            device.set_faults(drop=1.0, only_code=0xE1)
            with self.assertRaises(zugripper.Timeout):
                zugripper.download_log(g, retries=1, progress=None)
            device.clear_faults()
            # The device refuses a read outside an upload: the helper stopped it.
            with self.assertRaises(zugripper.Refused):
                g.read_log_data(0)
