# SPDX-License-Identifier: Apache-2.0
"""zugripper.aio with asyncio alone: commands that leave the loop running, several grippers at
once, cancellation that stops the motion it started, listeners as async iterators."""

import asyncio
import contextlib
import unittest

import zugripper
from zugripper import MotionState
from zugripper.aio import AsyncGripper

from . import support

LIMIT = 20.0  # every test's coroutine ends within this, or the test fails


def run(coroutine):
    return asyncio.run(asyncio.wait_for(coroutine, LIMIT))


@contextlib.contextmanager
def async_grippers(*device_ids, **config):
    with contextlib.ExitStack() as stack:
        grippers = []
        for device_id in device_ids:
            g, device, _t = stack.enter_context(support.sim_gripper(device_id, **config))
            grippers.append((AsyncGripper(g), device))
        yield grippers


@support.needs_sim
class AsyncCommandTest(unittest.TestCase):
    def test_a_slow_reply_leaves_the_loop_running(self):
        async def main(gripper, device):
            gaps, running = [], True

            async def ticker():
                loop = asyncio.get_running_loop()
                last = loop.time()
                while running:
                    await asyncio.sleep(0.01)
                    gaps.append(loop.time() - last)
                    last = loop.time()
            ticking = asyncio.ensure_future(ticker())
            device.set_faults(late=1.0, late_ticks=600, only_code=0xAB)  # the reply comes 0.6 s late
            count = await gripper.encoder_now(timeout=2.0)
            running = False
            await ticking
            return count, gaps
        with async_grippers(5) as [(gripper, device)]:
            count, gaps = run(main(gripper, device))
            self.assertEqual(count, device.state()["position"])
            self.assertGreater(sum(gaps), 0.5)
            self.assertLess(max(gaps), 0.3, "the loop stood still while the command waited")

    def test_several_grippers_move_at_once_and_report_what_they_reached(self):
        async def main(grippers):
            for gripper, _ in grippers:
                await gripper.set_motion_enable(True)
            return await asyncio.gather(*(g.move(2000 + 3000 * k, 8000, wait=True) for k, (g, _) in enumerate(grippers)),
                                        return_exceptions=True)
        with async_grippers(5, 6) as grippers:
            results = run(main(grippers))
            self.assertEqual([r.position for r in results], [2000, 5000])
            self.assertEqual([d.state()["position"] for _, d in grippers], [2000, 5000])
            self.assertTrue(all(r.target_reached for r in results))

    def test_a_move_the_device_does_not_carry_out_raises_in_the_awaiting_task(self):
        with async_grippers(5) as [(gripper, _)]:
            with self.assertRaisesRegex(zugripper.MotionError, "has motion disabled"):
                run(gripper.move(8000, wait=True))
            with self.assertRaisesRegex(ValueError, "position is 70000"):
                run(gripper.move(70000))

    def test_cancelling_a_waiting_move_or_homing_stops_it(self):
        async def cancelled(gripper, start):
            task = asyncio.ensure_future(start(gripper))
            await asyncio.sleep(0.15)
            task.cancel()
            with self.assertRaises(asyncio.CancelledError):
                await task

        async def timed_out(gripper, start):
            with self.assertRaises(asyncio.TimeoutError):
                await asyncio.wait_for(start(gripper), 0.15)

        rows = [("cancel move", cancelled, lambda g: g.move(9000, 300, wait=True)),
                ("time out move", timed_out, lambda g: g.move(9000, 300, wait=True)),
                ("cancel homing", cancelled, lambda g: g.home(wait=True))]
        for what, how, start in rows:
            with self.subTest(what), async_grippers(5, homing_speed=300) as [(gripper, device)]:
                run(gripper.set_motion_enable(True))
                with self.assertLogs("zugripper", "WARNING") as logged:
                    run(how(gripper, start))
                self.assertIn("which device 5 confirmed", "\n".join(logged.output))
                state = device.state()
                self.assertNotIn(state["motion"], (MotionState.MOVING, MotionState.HOMING))
                self.assertTrue(1000 < state["position"] < 8000, state["position"])


@support.needs_sim
class AsyncListenerTest(unittest.TestCase):
    def test_status_frames_come_as_an_async_iterator_until_it_is_closed(self):
        async def main(gripper):
            seen = []
            async with gripper.listen_status() as statuses:
                async for status in statuses:
                    seen.append(status)
                    if len(seen) == 5:
                        break
            rest = [status async for status in statuses]  # closed: ends, whatever was still queued
            return seen, rest, statuses

        with async_grippers(5, update_rate=200) as [(gripper, _)]:
            seen, rest, statuses = run(main(gripper))
            self.assertEqual([s.code for s in seen], [0xCF] * 5)
            self.assertLessEqual(len(rest), statuses._queue_size)

    def test_get_times_out_when_the_device_streams_nothing(self):
        async def main(gripper):
            async with gripper.listen_status() as statuses:
                with self.assertRaises(asyncio.TimeoutError):
                    await statuses.get(timeout=0.1)
        with async_grippers(5) as [(gripper, _)]:
            run(main(gripper))


if __name__ == "__main__":
    unittest.main()
