# SPDX-License-Identifier: Apache-2.0
"""A transport written in Python (PythonBus): multi-frame answers delivered back to back."""

import unittest

import zugripper
from zugripper import records

VERSION = b"ZuGripper FW 3.2.1 virtual"


def segments(text, size=6, reply_id=0x105):
    """The version segments of text as a device sends them: index in data[1], 0x80 on the last."""
    pieces = [text[k:k + size] for k in range(0, len(text) + 1, size)]  # the last one ends with a zero
    frames = []
    for k, piece in enumerate(pieces):
        last = k == len(pieces) - 1
        header = bytes([0xF0, k | (0x80 if last else 0)])
        frames.append(records.ServoFrame.make(reply_id, header + piece.ljust(size, b"\0")))
    return frames


class BackToBackTest(unittest.TestCase):
    def test_every_segment_delivered_before_the_command_waits_is_taken(self):
        # The far end answers inside send(): all segments reach the receive entry before the
        # library has looked at the first one, with no hold anywhere.
        holder = {}

        def send(frame):
            if frame.data[0] == 0xF0:
                for segment in segments(VERSION):
                    holder["bus"].deliver(segment)
        with zugripper.PythonBus(send) as bus:
            holder["bus"] = bus
            gripper = zugripper.Gripper(bus, 5, timeout=1.0)
            for _ in range(20):
                self.assertEqual(gripper.version(), VERSION.decode())

    def test_a_reply_from_a_29_bit_identifier_is_not_a_segment(self):
        holder = {}

        def send(frame):
            for segment in segments(VERSION, reply_id=0x80000105):
                holder["bus"].deliver(segment)
        with zugripper.PythonBus(send) as bus:
            holder["bus"] = bus
            with self.assertRaises(zugripper.Timeout):
                zugripper.Gripper(bus, 5, timeout=0.1).version()


if __name__ == "__main__":
    unittest.main()
