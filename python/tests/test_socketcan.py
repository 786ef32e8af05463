# SPDX-License-Identifier: Apache-2.0
"""The native SocketCAN transport where the host has no CAN sockets: arguments are checked before
the interface is opened, and a failed open says why. On a real stack, tests/guest_native.py runs
it against the virtual gripper served on vcan (the real-bus guest test)."""

import unittest

import zugripper


def _socketcan_lib():
    try:
        from zugripper import socketcan
        return socketcan.socketcan_lib()
    except ImportError:
        return None


@unittest.skipUnless(_socketcan_lib(), "libzugripper_socketcan is not found (set ZUGRIPPER_SOCKETCAN_LIB)")
class SocketCanTransportTest(unittest.TestCase):
    def test_arguments_are_checked_before_the_interface_is_opened(self):
        rows = [(("",), ValueError, "interface name"), (("x" * 16,), ValueError, "interface name"),
                (("can0", [300]), ValueError, r"device_ids\[0\] is 300"),
                (("can0", ["5"]), TypeError, r"device_ids\[0\] must be an integer"),
                ((5,), TypeError, "iface must be an interface name")]
        for args, error, message in rows:
            with self.subTest(args=args), self.assertRaisesRegex(error, message):
                zugripper.SocketCanTransport(*args)
        with self.assertRaisesRegex(ValueError, "send_retry"):
            zugripper.SocketCanTransport("can0", send_retry=-1)

    def test_an_interface_that_cannot_be_opened_is_an_os_error_naming_it(self):
        with self.assertRaisesRegex(OSError, "zugripper-none0"):
            zugripper.SocketCanTransport("zugripper-none0"[:15])


if __name__ == "__main__":
    unittest.main()
