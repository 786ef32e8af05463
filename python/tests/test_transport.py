"""A transport written in Python (PythonBus): its receive path for multi-frame answers."""

import threading
import time
import unittest

import zugripper
from zugripper import records


class FollowUpFrameTest(unittest.TestCase):
    def test_a_version_segment_that_comes_before_the_wait_is_held_for_it(self):
        # The segment is handed to the receive entry before the command arms its wait: without
        # being held it would pass to the listen table and the command would time out.
        segment = records.ServoFrame.make(0x105, b"\xf0\x80FW 1.0\0")
        with zugripper.PythonBus(lambda frame: True, follow_up_wait=5.0) as bus:
            feeder = threading.Thread(target=bus.deliver, args=(segment,))
            feeder.start()
            time.sleep(0.05)
            self.assertTrue(feeder.is_alive())  # held: no wait armed yet
            self.assertEqual(zugripper.Gripper(bus, 5, timeout=5.0).version(), "FW 1.0")
            feeder.join()
