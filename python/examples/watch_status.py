# SPDX-License-Identifier: Apache-2.0
"""Watch the device's own status frames while it moves: a listener as an iterator.

    python3 watch_status.py [--can IFACE] [DEVICE] [--count N]

The device streams its status at the update rate (set_update_rate); the listener keeps them in a
queue that iteration (or get(timeout)) reads, here until the motion ends or N frames came.
"""

import argparse
import sys

import zugripper
from move_and_report import connect


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--can", default="", metavar="IFACE")
    parser.add_argument("device", nargs="?", type=int, default=5)
    parser.add_argument("--count", type=int, default=200, help="most status frames to show")
    args = parser.parse_args()
    with connect(args.can, args.device) as gripper:
        gripper.set_motion_enable(True)
        gripper.set_update_rate(50)
        try:
            with gripper.listen_status() as listener:
                gripper.move(6000)
                shown = 0
                for status in listener:
                    print(status)
                    shown += 1
                    if shown >= args.count or (shown > 1 and not status.in_motion):
                        break
                latest = listener.latest
                if latest is not None:
                    print("last: %s at %d" % (latest.state, latest.position))
        finally:
            gripper.set_update_rate(0)
    return 0


if __name__ == "__main__":
    sys.exit(main())
