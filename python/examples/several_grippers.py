# SPDX-License-Identifier: Apache-2.0
"""Several grippers from one asyncio program: each moves while the others do, a status stream is
read meanwhile, and Ctrl-C (or a task's cancellation) stops the motions it started.

    python3 several_grippers.py                       # three virtual grippers, devices 5, 6, 7
    python3 several_grippers.py --can can0 5 6        # devices 5 and 6 on a SocketCAN interface
"""

import argparse
import asyncio
import contextlib
import sys
from typing import List

import zugripper
from zugripper.aio import AsyncGripper


async def cycle(gripper: AsyncGripper, target: int) -> zugripper.MotionStatus:
    """Enable, close to target, open again: the status the closing ended in."""
    await gripper.set_motion_enable(True)
    closed = await gripper.move(target, wait=True, wait_limit=10.0)
    await gripper.move(0, wait=True)
    return closed


async def watch(gripper: AsyncGripper, frames: int) -> List[int]:
    """The positions of the first status frames the device streams."""
    positions = []
    async with gripper.listen_status() as statuses:
        async for status in statuses:
            positions.append(status.position)
            if len(positions) >= frames:
                break
    return positions


async def run(grippers: List[AsyncGripper]) -> int:
    print("firmware:", ", ".join(await asyncio.gather(*(g.version() for g in grippers))))
    await grippers[0].call(lambda: grippers[0].gripper.set_update_rate(100))
    try:
        watched = asyncio.ensure_future(watch(grippers[0], 10))
        results = await asyncio.gather(*(cycle(g, 3000 + 2000 * k) for k, g in enumerate(grippers)))
        positions = await asyncio.wait_for(watched, 5.0)
    finally:
        await grippers[0].call(lambda: grippers[0].gripper.set_update_rate(0))
    for gripper, status in zip(grippers, results):
        print("device %d closed at %d: %s" % (gripper.gripper.device_id, status.position, status))
    print("device %d streamed positions %s" % (grippers[0].gripper.device_id, positions))
    return 0


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--can", default="", metavar="IFACE")
    parser.add_argument("devices", nargs="*", type=int, default=[5, 6, 7])
    args = parser.parse_args()
    with contextlib.ExitStack() as stack:
        grippers = []
        if args.can:
            bus = stack.enter_context(zugripper.SocketCanTransport(args.can, args.devices))
            grippers = [AsyncGripper(zugripper.Gripper(bus, d, timeout=0.2)) for d in args.devices]
        else:
            for d in args.devices:  # one virtual gripper behind each loopback
                loopback = stack.enter_context(stack.enter_context(zugripper.VirtualGripper(d)).loopback())
                grippers.append(AsyncGripper(zugripper.Gripper(loopback, d, timeout=0.2)))
        status = asyncio.run(run(grippers))
    return status


if __name__ == "__main__":
    sys.exit(main())
