# SPDX-License-Identifier: Apache-2.0
"""zugripper.aio: grippers from an asyncio program (a web service, several grippers at once).

    import asyncio, zugripper
    from zugripper.aio import AsyncGripper

    async def main(transport):
        gripper = AsyncGripper(zugripper.Gripper(transport, 5))
        await gripper.set_motion_enable(True)
        async with gripper.listen_status() as statuses:
            status = await gripper.move(8000, wait=True)   # the loop runs on meanwhile
            async for status in statuses: ...

Every command runs the blocking call in a worker thread (the loop's default executor, or the one
given), so no await blocks the event loop; commands to one device still go one at a time as the
blocking API runs them. Cancelling a move() or home() that waits (task.cancel(), a timeout
around it) sends stop (0xCC 0) before the CancelledError propagates, as the blocking API does on
Ctrl-C; cancelling any other command leaves its worker thread to finish within the command's
own timeout. Any other command: await gripper.call(lambda: gripper.gripper.get_position_pid()).
Listeners are async iterators of the items the device streams.
"""

import asyncio
import functools
from concurrent.futures import Executor
from typing import Any, AsyncIterator, Callable, Generic, Literal, Optional, TypeVar, overload

from . import errors
from .gripper import DEFAULT_WAIT_LIMIT, FOLLOW_PERIOD, Gripper, motion_problem
from .listen import Listener
from .values import ForceReport, MotionStatus

R = TypeVar("R")
T = TypeVar("T")
_END = object()


class AsyncGripper:
    """A Gripper driven from asyncio: awaitable commands that run in worker threads."""

    def __init__(self, gripper: Gripper, *, executor: Optional[Executor] = None) -> None:
        if not isinstance(gripper, Gripper):
            raise TypeError("gripper must be a zugripper Gripper, not %s" % type(gripper).__name__)
        self.gripper = gripper
        self.executor = executor

    def __repr__(self) -> str:
        return "<zugripper.aio.AsyncGripper of %r>" % (self.gripper,)

    async def call(self, function: Callable[[], R]) -> R:
        """Runs a blocking call (a command of the Gripper, say) in a worker thread and returns
        its result; its exception is raised here."""
        return await asyncio.get_running_loop().run_in_executor(self.executor, function)

    # -- motion

    async def status(self, *, timeout: Optional[float] = None) -> MotionStatus:
        """0xCF with mode 0: the device's motion status."""
        return await self.call(functools.partial(self.gripper.status, timeout=timeout))

    async def move(self, position: int, speed: int = 0, force: int = 0, *, wait: bool = False,
                   wait_limit: float = DEFAULT_WAIT_LIMIT, timeout: Optional[float] = None) -> MotionStatus:
        """0xCF with mode 1: Gripper.move() without blocking the loop. With wait, follows the
        motion (the loop runs between the status queries); a cancelled or failed wait, or one that
        outlasts wait_limit seconds, stops the motion (0xCC 0) first."""
        started = functools.partial(self.gripper.move, position, speed, force, wait_limit=wait_limit, timeout=timeout)
        if not wait:
            return await self.call(started)
        return await self._follow("moving to position %s" % (position,), started, wait_limit, timeout)

    @overload
    async def home(self, value: int = ..., *, wait: Literal[False] = ..., wait_limit: float = ...,
                   timeout: Optional[float] = None) -> None: ...
    @overload
    async def home(self, value: int = ..., *, wait: Literal[True], wait_limit: float = ...,
                   timeout: Optional[float] = None) -> MotionStatus: ...

    async def home(self, value: int = 0, *, wait: bool = False, wait_limit: float = DEFAULT_WAIT_LIMIT,
                   timeout: Optional[float] = None) -> Optional[MotionStatus]:
        """0xC9 {value}: Gripper.home() without blocking the loop; with wait, followed (and
        stopped when cancelled) as move() is."""
        started = functools.partial(self.gripper.home, value, wait_limit=wait_limit,
                                    timeout=self.gripper._waiting(timeout, "home") if wait else timeout)
        if not wait:
            await self.call(started)
            return None
        return await self._follow("homing", started, wait_limit, timeout)

    async def _follow(self, what: str, start: Callable[[], Any], limit: float,
                      timeout: Optional[float]) -> MotionStatus:
        """Starts the motion in a worker thread, then queries its status until it ends, the loop
        running between the queries."""
        loop = asyncio.get_running_loop()
        deadline = loop.time() + limit
        last: Optional[MotionStatus] = None
        try:
            # From here on the request may be out, even when the await is cancelled.
            first = await self.call(start)
            last = first if isinstance(first, MotionStatus) else None
            while True:
                last = await self.status(timeout=timeout)
                if not last.in_motion:
                    problem = motion_problem(last, self.gripper.device_id, what)
                    if problem is not None:
                        raise problem
                    return last
                if loop.time() > deadline:
                    note = await asyncio.shield(self.call(self.gripper._stop_quietly))
                    raise errors.MotionError("timeout", last, what, "%s: the motion did not end within %g s; %s; "
                                             "last status: %s" % (what, limit, note, last))
                await asyncio.sleep(FOLLOW_PERIOD)
        except errors.MotionError:
            raise
        except BaseException:
            # Cancelled (or failed) while it waited for the motion it started: stop it, even when
            # cancelled again meanwhile (the stop then finishes in its thread).
            stop = asyncio.ensure_future(self.call(self.gripper._stop_quietly))
            try:
                note = await asyncio.shield(stop)
            except asyncio.CancelledError:
                note = "stop (0xCC 0) sent"
            errors.log.warning("zugripper: %s cancelled: %s%s", what, note, "; last status: %s" % last if last else "")
            raise

    async def stop(self, value: int = 0, *, timeout: Optional[float] = None) -> None:
        """0xCC {value}: stops the motion."""
        await self.call(functools.partial(self.gripper.stop, value, timeout=timeout))

    async def set_motion_enable(self, value: int, *, timeout: Optional[float] = None) -> None:
        """0xC0 {value}: enables (True) or disables (False) motion."""
        await self.call(functools.partial(self.gripper.set_motion_enable, value, timeout=timeout))

    async def clear_fault(self, *, timeout: Optional[float] = None) -> None:
        """0xA7: clears a pending fault."""
        await self.call(functools.partial(self.gripper.clear_fault, timeout=timeout))

    # -- readings and identity

    async def encoder_now(self, *, timeout: Optional[float] = None) -> int:
        """0xAB: the encoder's present count."""
        return await self.call(lambda: self.gripper.encoder_now(timeout=timeout))

    async def version(self, *, timeout: Optional[float] = None) -> str:
        """0xF0: the firmware version as text."""
        return await self.call(lambda: self.gripper.version(timeout=timeout))

    async def serial_text(self, *, timeout: Optional[float] = None) -> str:
        """0xE6 six times: the serial-number code as text."""
        return await self.call(lambda: self.gripper.serial_text(timeout=timeout))

    # -- listeners

    def listen_status(self, *, queue_size: int = 1024) -> "AsyncListener[MotionStatus]":
        """The device's periodic status frames (0xCF) as an async iterator; use it with async with
        (or close() it). The device streams them at the rate set_update_rate() sets."""
        return AsyncListener(lambda callback: self.gripper.listen_status(callback), queue_size)

    def listen_force_reports(self, *, queue_size: int = 1024) -> "AsyncListener[ForceReport]":
        """The device's force reports (0xD1) as an async iterator."""
        return AsyncListener(lambda callback: self.gripper.listen_force_reports(callback), queue_size)


class AsyncListener(Generic[T]):
    """Items a listener takes on the transport's receive thread, handed to the event loop: async
    for takes them in order and ends once close() ran. At most queue_size items wait; the oldest
    go first when the loop falls behind (dropped counts them)."""

    def __init__(self, open_listener: Callable[[Callable[[T], None]], Listener[T]], queue_size: int) -> None:
        self._open = open_listener
        self._queue_size = queue_size
        self._queue: "Optional[asyncio.Queue[Any]]" = None
        self._listener: Optional[Listener[T]] = None
        self._loop: Optional[asyncio.AbstractEventLoop] = None
        self.dropped = 0

    def _deliver(self, item: Any) -> None:
        # On the loop's thread.
        queue = self._queue
        if queue is None:
            return
        if queue.full():
            queue.get_nowait()
            self.dropped += 1
        queue.put_nowait(item)

    def _on_item(self, item: T) -> None:
        # On the transport's receive thread: never waits for the loop.
        loop = self._loop
        if loop is not None:
            try:
                loop.call_soon_threadsafe(self._deliver, item)
            except RuntimeError:  # the loop is closed: nobody reads any more
                pass

    def _start(self) -> None:
        if self._listener is None:
            self._loop = asyncio.get_running_loop()
            self._queue = asyncio.Queue(self._queue_size + 1)  # room for the end mark
            self._listener = self._open(self._on_item)

    async def __aenter__(self) -> "AsyncListener[T]":
        self._start()
        return self

    async def __aexit__(self, *exc: object) -> None:
        await self.close()

    def __aiter__(self) -> AsyncIterator[T]:
        self._start()
        return self

    async def __anext__(self) -> T:
        assert self._queue is not None
        item = await self._queue.get()
        if item is _END:
            self._queue.put_nowait(_END)
            raise StopAsyncIteration
        result: T = item
        return result

    async def get(self, timeout: Optional[float] = None) -> T:
        """The next item, waiting up to timeout seconds (None: for ever): asyncio.TimeoutError
        when none came, StopAsyncIteration once closed."""
        self._start()
        return await asyncio.wait_for(self.__anext__(), timeout)

    async def close(self) -> None:
        """Stops listening (in a worker thread: it waits for a callback that is running) and ends
        the iteration."""
        listener, self._listener = self._listener, None
        if listener is not None:
            await asyncio.get_running_loop().run_in_executor(None, listener.close)
            # Items the receive thread handed over before the close are still in flight.
            assert self._loop is not None
            self._loop.call_soon(self._deliver_end)

    def _deliver_end(self) -> None:
        if self._queue is not None:
            if self._queue.full():
                self._queue.get_nowait()
                self.dropped += 1
            self._queue.put_nowait(_END)


__all__ = ["AsyncGripper", "AsyncListener"]
