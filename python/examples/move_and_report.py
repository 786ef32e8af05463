# SPDX-License-Identifier: Apache-2.0
"""Enable, home, move and report: the everyday sequence.

    python3 move_and_report.py                 # the virtual gripper, in this process
    python3 move_and_report.py --can can0 5    # device 5 on a SocketCAN interface

Each waiting move raises zugripper.MotionError when the device does not carry it out (motion
disabled, a fault, longer than its limit); Ctrl-C during a wait stops the motion first.
"""

import argparse
import contextlib
import sys
from typing import Iterator

import zugripper


@contextlib.contextmanager
def connect(iface: str, device_id: int) -> Iterator[zugripper.Gripper]:
    """A Gripper on the interface, or on a virtual gripper when iface is empty."""
    with contextlib.ExitStack() as stack:
        if iface:
            transport: zugripper.Transport = stack.enter_context(zugripper.SocketCanTransport(iface, [device_id]))
        else:
            device = stack.enter_context(zugripper.VirtualGripper(device_id))
            transport = stack.enter_context(device.loopback())
        yield zugripper.Gripper(transport, device_id, timeout=0.2)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--can", default="", metavar="IFACE", help="SocketCAN interface (default: virtual gripper)")
    parser.add_argument("device", nargs="?", type=int, default=5)
    parser.add_argument("--target", type=int, default=8000, help="position to move to (encoder counts)")
    args = parser.parse_args()
    with connect(args.can, args.device) as gripper:
        print("firmware", gripper.version(), "serial", gripper.serial_text())
        gripper.set_motion_enable(True)
        homed = gripper.home(wait=True)
        print("homed:   ", homed)
        try:
            status = gripper.move(args.target, wait=True, wait_limit=10.0)
        except zugripper.MotionError as e:
            print("the move was not carried out (%s): %s" % (e.reason, e), file=sys.stderr)
            return 1
        print("moved:   ", status)
        print("state %s, flags %s, position %d" % (status.state, ",".join(status.flags.names), status.position))
        if status.state is not zugripper.MotionState.HOLDING and not status.target_reached:
            print("the fingers stopped short of the target", file=sys.stderr)
        gripper.move(0, wait=True)
        gripper.set_motion_enable(False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
