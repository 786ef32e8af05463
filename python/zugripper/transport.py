# SPDX-License-Identifier: Apache-2.0
"""What a Gripper needs from a transport, and the pieces transports written in Python share.

Every transport keeps the bus alive for the calls that use it: a command runs inside call(), which
counts it in flight; close() marks the transport closed, ends the waits still running (they raise
TransportClosed), waits for every call to return, closes the listeners and only then tears the bus
down. The transport holds a strong reference to the frame storage and the ctypes callback of every
listener and hook it armed, so garbage collection never frees memory the library still points at.
"""

import atexit
import contextlib
import ctypes
import logging
import os
import sys
import threading
import time
import weakref
from typing import Callable, Iterator, Optional, TypeVar

from . import _check, errors
from ._protocol import (CODE_FORCE_REPORT, CODE_MOTION, MULTI_FRAME_CODES, SLOW_REPLY_CODES, TICK_MODULUS,
                        UNSOLICITED_CODES)
from ._library import lib, lib_keeping_gil
from .records import ANY_ID, HookCallbackFn, SendFrameFn, ServoBus, ServoFrame

DEFAULT_TICK_RATE = 1000
DEFAULT_TICK_MODULUS = TICK_MODULUS
# Step by which close() moves a private tick counter on while waits are still running: the waits
# add up the counter's steps, so a few dozen of these end the longest one.
_CLOSE_TICK_STEP = 997
# A wait on the main thread longer than this runs on a helper thread, so that Ctrl-C reaches the
# program within it (the interpreter runs signal handlers only between calls into the library).
INLINE_WAIT = 0.15
# Reply codes whose reply can outlast 255 frames of a device's own status stream (a quarter of a
# second at 1 kHz), which would age their wait out: the upgrade start, which waits for the flash
# erase (the protocol table marks them slow). The transport shields their waits (see _Shield).
SLOW_REPLIES = SLOW_REPLY_CODES
# The reply codes whose answer to one request is several frames (version segments, upgrade state
# frames), from the protocol table.
MULTI_FRAME_REPLIES = MULTI_FRAME_CODES
# After the first late frame of such an answer, its catcher waits this long for no further one.
_LATE_QUIET = 0.02
# A late reply is waited for up to twice its call's timeout after that call ended, at most this
# long: one that has not come by then counts as lost.
LATE_WINDOW = 1.0
# The device's unsolicited frames on its reply identifier: periodic status (the motion command's
# code) and force reports.
STATUS_CODE = CODE_MOTION
FORCE_REPORT_CODE = CODE_FORCE_REPORT
STREAM_CODES = tuple(sorted(UNSOLICITED_CODES))  # the codes the protocol table marks unsolicited
# A frame length no received frame has: a hook's storage keeps it until a frame landed there.
_NOT_LANDED = 0xFF

# Every frame sent and received, at DEBUG; a transport looks at the level when it is opened.
frame_log = logging.getLogger("zugripper.frames")


def log_frame(direction, frame_id, data):
    frame_log.debug("%s %03X [%d] %s", direction, frame_id, len(data), bytes(data).hex(" "))


class Hook:
    """A one-shot hook armed through Transport.add_hook: frame is the storage the matching frame is
    copied into; fired tells whether that happened. delete() frees it when it has not fired."""

    def __init__(self, transport: "Transport", frame: ServoFrame, callback):
        self.transport = transport
        self.frame = frame
        self.fired = threading.Event()
        self._user = callback
        self._entered = False   # the library called the callback (it calls it once at most)
        self._thunk = transport._take_thunk(self)
        self._c_callback = self._thunk[0]

    def _on_frame(self, frame, _slot):
        self.fired.set()
        if self._user is not None:
            try:
                self._user(ServoFrame.from_buffer_copy(frame))
            except Exception:  # nothing may escape into the library
                errors.log.exception("zugripper: hook callback failed")
            except BaseException as e:  # KeyboardInterrupt, SystemExit: for the main thread
                self.transport._callback_raised(e, "hook callback")

    def delete(self) -> bool:
        """Frees the hook; False when it had fired (or was deleted) already."""
        return self.transport._delete_hook(self)

    def _thunk_free(self) -> bool:
        """True once the library can no longer call this hook's callback: it called it, or no frame
        landed in the storage of a hook that is no longer armed (it aged out)."""
        return self._entered or self.frame.len == _NOT_LANDED


def _trampoline(ref, method, transport):
    """A plain function for a ctypes callback that reaches its owner through a weak reference, so a
    callback object kept after its owner is gone keeps nothing else alive. The thread is marked as
    the receive thread while it runs."""
    def call(frame, slot):
        owner = ref()
        if owner is None:
            return
        with transport._receiving():
            getattr(owner, method)(frame, slot)
    return call


def _hook_thunk(transport_ref):
    """A ctypes hook callback whose target can change: [callback, target]. A hook's thunk goes back to
    the transport's pool once the library can no longer call it for that hook, so arming and deleting
    hooks does not pile up callback objects."""
    holder = [None, None]

    def call(frame, slot):
        hook, holder[1] = holder[1], None
        transport = transport_ref()
        if hook is None or transport is None:
            return
        hook._entered = True
        with transport._receiving():
            hook._on_frame(frame, slot)
    holder[0] = HookCallbackFn(call)
    return holder


def _conflicts(a, b):
    """Two waits the protocol cannot tell apart: the same code from the same reply identifier, or
    from any identifier where one of them takes replies from every identifier."""
    return a[1] == b[1] and (a[0] == b[0] or a[0] == ANY_ID or b[0] == ANY_ID)


class _ReplyKeys:
    """Which reply (identifier, code) an export waits for, learnt from the library itself: on a bus
    of its own whose send function looks at the hook the export armed just before sending, and
    refuses the frame, so that nothing goes anywhere."""

    def __init__(self):
        self._lock = threading.Lock()
        self._bus = None
        self._cache = {}
        self._codes = {}

    def __call__(self, name, device, args):
        key = self._cache.get((name, device))
        if key is not None:
            return key
        with self._lock:
            if self._bus is None:
                self._bus = ServoBus()
                self._bus.hookCapacity = 1
                self._bus.listenCapacity = 1
                self._counter = ctypes.c_uint16(0)
                self._seen = []
                self._send = SendFrameFn(self._look)
                errors.check(lib.ZuGripper_BusInit(ctypes.byref(self._bus), self._send, ctypes.byref(self._counter),
                                                   DEFAULT_TICK_MODULUS), "ZuGripper_BusInit")
            del self._seen[:]
            getattr(lib, name)(ctypes.byref(self._bus), device, *args, 1)
            if not self._seen:
                return None  # refused before sending (an argument): the real call sends nothing either
            key = self._seen[0]
            self._cache[(name, device)] = key
            self._codes[name] = key[1]
            return key

    def code_of(self, name):
        """The reply code the export name waits for, once a call of it has been looked at (None
        before, or for an export that refused its arguments before sending)."""
        return self._codes.get(name)

    def _look(self, _frame):
        slot = self._bus.hooks[0]
        if slot.inUse and slot.frame:
            self._seen.append((slot.frame.contents.id, slot.frame.contents.data[0]))
        return -1


reply_key = _ReplyKeys()


class _Call:
    """One waiting call; abandoned when its caller was interrupted while a helper thread waited for
    it: the helper then releases the call's reply key (release) once its wait has ended."""
    abandoned = False
    release = None


class _StandingHook:
    """A one-shot hook on (reply_id, code) that arms itself again from its callback, in the slot
    the frame just freed or a lower one, for as long as again() says, until close()."""

    def __init__(self, transport, reply_id, code):
        self.transport, self.reply_id, self.code = transport, reply_id, code
        self._lock = threading.Lock()
        self._active = True
        self.hook = None
        self._arm()

    def _arm(self):
        hook = self.transport._add_hook(self.reply_id, self.code, self._took)
        with self._lock:
            if self._active:
                self.hook = hook
                return
        hook.delete()

    def _took(self, frame):
        self.took(frame)
        if self.again():
            try:
                self._arm()
            except (errors.Busy, errors.TransportClosed):
                pass

    def took(self, frame):
        raise NotImplementedError

    def again(self) -> bool:
        return True

    def close(self):
        with self._lock:
            self._active = False
            hook, self.hook = self.hook, None
        if hook is not None:
            hook.delete()


class _Shield(_StandingHook):
    """Keeps a device's own periodic frames (code) from ageing a long wait: armed before the wait's
    own hook and so earlier in the table, it takes each such frame before the wait's slot is
    compared with it, and hands it to the transport's listeners. Frames that the shield took
    reach the Python listeners only (a snapshot of the library's listen slot does not see them)."""

    frames = 0

    def took(self, frame):
        self.frames += 1
        self.transport._forward_to_listeners(frame)

    def close(self):
        super().close()
        self.release()

    def release(self):
        """Gives up the reply key the shield held (set by the transport)."""


class _Catcher(_StandingHook):
    """A hook for the late reply of a call that timed out, discarded when it comes; for a reply of
    several frames it arms itself again after each one, until the window ends."""

    def __init__(self, transport, key, until, frames):
        self.until, self.frames = until, frames
        self.fired = threading.Event()
        self.last = 0.0
        super().__init__(transport, key[0], key[1])

    def took(self, frame):
        self.last = time.monotonic()
        errors.log.debug("zugripper: discarded the late reply %r", frame)
        self.fired.set()

    def again(self):
        return self.frames and self.last < self.until

    def drain(self):
        """Waits until the late reply came (and, for several frames, no more came for a moment) or
        the window ended, then deletes the hook."""
        try:  # an interrupt meanwhile still frees the hook
            self.fired.wait(max(0.0, self.until - time.monotonic()))
            while self.frames and self.fired.is_set():
                quiet = self.last + _LATE_QUIET - time.monotonic()
                if quiet <= 0 or time.monotonic() >= self.until:
                    break
                time.sleep(min(quiet, max(0.0, self.until - time.monotonic())))
        finally:
            self.close()

    def expired(self, now):
        return now >= self.until or (self.fired.is_set() and not self.frames)


_open = weakref.WeakSet()
_open_lock = threading.Lock()


def _close_all_at_exit():
    # Runs before the interpreter shuts down, while the transports' threads can still take the
    # interpreter lock: a listener callback under way then ends, and closing waits for nothing that
    # cannot end. (A finalizer that ran later would wait on a receive thread frozen for good.)
    with _open_lock:
        transports = list(_open)
    for transport in transports:
        try:
            transport.close()
        except Exception:
            errors.log.exception("zugripper: closing a transport at exit failed")


def _forked():
    with _open_lock:
        transports = list(_open)
    for transport in transports:
        transport._in_forked_child()


atexit.register(_close_all_at_exit)
if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_forked)


class Transport:
    """A ServoBus with a tick counter and something that moves frames.

    Subclasses set bus (a pointer to the initialised ServoBus), ticks_per_second and tick_modulus,
    and implement _end_waits_step() (something that ends the waits still running) and _teardown().
    A transport is a context manager; close() stops it, releases the bus and sets bus to None.

    run() is the way of every command: it serialises the waits the protocol cannot tell apart,
    waits for a free hook slot within the call's timeout, keeps a late reply out of later calls,
    shields long waits from the device's status stream and lets Ctrl-C through (see run()).
    """

    bus = None
    ticks_per_second = DEFAULT_TICK_RATE
    tick_modulus = DEFAULT_TICK_MODULUS
    # The frame lengths the medium carries unchanged, or None for any length 0..64. A CAN FD bus
    # pads a frame to the next of its lengths, and a device reads a chunk's size from the length.
    frame_lengths = None
    # True where the receive thread and the send function are native: a wait that no Python
    # callback can end may then keep the interpreter lock (see export()).
    native = False

    def __init__(self):
        self._state = threading.Condition()
        self._calls = 0
        self._closing = False
        self._closed = False
        self._local = threading.local()
        self._listeners = set()   # active listeners, by strong reference
        self._hooks = {}          # id(storage) -> Hook, armed or fired, until deleted or closed
        self._retired = []        # listener callbacks and hooks a receive pass may still call
        self._thunks = []         # hook callbacks free for the next hook
        self._python_hooks = 0    # hooks armed through the transport whose callback may still run
        self._keys = threading.Condition()
        self._waiting = []        # (reply id, code) of every wait in flight through run()
        self._catchers = {}       # (reply id, code) -> (hook, until): a late reply's catcher
        self._pending_exit = None  # KeyboardInterrupt/SystemExit a callback raised, for the main thread
        self._pid = os.getpid()
        self._forked = False
        self.trace = frame_log.isEnabledFor(logging.DEBUG)
        with _open_lock:
            _open.add(self)

    # -- calls in flight

    @property
    def closed(self) -> bool:
        """True once close() has begun: every later call raises TransportClosed."""
        return self._closing

    def in_receive_callback(self) -> bool:
        """True on the thread that feeds this transport's receive entry, while it does."""
        return getattr(self._local, "depth", 0) > 0

    @contextlib.contextmanager
    def _receiving(self):
        self._local.depth = getattr(self._local, "depth", 0) + 1
        try:
            yield
        finally:
            self._local.depth -= 1

    def _check_process(self, command):
        if self._forked:  # set in the child by the fork handler
            raise errors.TransportClosed(command, message=(
                "%sthis transport was opened in process %d, before a fork(): its threads do not run in "
                "this process; open a new transport here" % (command + ": " if command else "", self._pid)))

    def _in_forked_child(self):
        # The threads that moved frames and ticks stayed in the parent: nothing may wait for them.
        self._forked = True

    def _callback_raised(self, error, where):
        """A callback raised KeyboardInterrupt or SystemExit on the receive thread: logged, and raised
        in the main thread (KeyboardInterrupt at once, as Ctrl-C; SystemExit at its next call)."""
        errors.log.error("zugripper: %s raised %s; raised again in the main thread", where, type(error).__name__)
        self._pending_exit = error
        if isinstance(error, KeyboardInterrupt):
            import signal
            signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)  # as Ctrl-C: wakes a sleep too

    def _raise_pending_exit(self):
        if self._pending_exit is not None and threading.current_thread() is threading.main_thread():
            error, self._pending_exit = self._pending_exit, None
            if not isinstance(error, KeyboardInterrupt):  # that one came through interrupt_main()
                raise error

    @contextlib.contextmanager
    def call(self, command: Optional[str] = None, waits: bool = True, ticks: int = 0) -> Iterator:
        """Runs one use of the bus: yields the bus pointer and keeps close() from tearing it down
        until the block ends. Raises TransportClosed once the transport is closing (or in a child
        process after fork()), and WaitInCallback for a waiting call on the receive thread (its
        reply could never come). ticks is the call's timeout, for a transport that services the bus
        while the call waits."""
        self._check_process(command)
        self._raise_pending_exit()
        if waits and self.in_receive_callback():
            raise errors.WaitInCallback(command)
        previous = getattr(self._local, "wait_ticks", 0)
        counted = False
        try:  # the count is given back whatever interrupts the call (a KeyboardInterrupt anywhere)
            with self._state:
                if self._closing or self.bus is None:
                    raise errors.TransportClosed(command)
                self._calls += 1
                counted = True
            self._local.wait_ticks = ticks if waits else 0
            self._local.interrupt = None
            yield self.bus
        finally:
            self._local.wait_ticks = previous
            self._local.keeps_gil = False
            if counted:
                with self._state:
                    self._calls -= 1
                    self._state.notify_all()

    def export(self, name: str, ticks: int):
        """The function that runs the export name inside call() (the transport may choose how).
        Where nothing on the exchange path runs Python (a native transport with no Python callback
        armed on it), a wait short enough for Ctrl-C keeps the interpreter lock: busy Python threads
        then add no turns at the lock to the round trip."""
        if (self.native and ticks and ticks <= INLINE_WAIT * self.ticks_per_second and not self._listeners
                and not self._python_hooks and not self.trace):
            return getattr(lib_keeping_gil, name)
        return getattr(lib, name)

    def seconds_to_ticks(self, seconds) -> int:
        """The timeout argument for a wait of seconds: 0 stays 0 (send only); anything else is at
        least one tick and less than the counter's modulus, as the modular wait requires."""
        if seconds is None:
            raise TypeError("timeout must be a number of seconds, not None")
        seconds = _check.real(seconds, "timeout")
        if seconds < 0:
            raise ValueError("timeout is %r s, it must be 0 or more" % seconds)
        if seconds == 0:
            return 0
        ticks = max(1, int(round(seconds * self.ticks_per_second)))
        longest = min(0xFFFF, self.tick_modulus - 1)
        if ticks > longest:
            raise ValueError("timeout of %g s is longer than the tick counter reaches (%g s)"
                             % (seconds, longest / self.ticks_per_second))
        return ticks

    # -- the way of every command

    def run(self, name: str, device: int, args, ticks: int) -> int:
        """Runs the command export name(bus, device, *args, ticks) and returns its result code.

        - Waits the protocol cannot tell apart (the same code from the same device: it has no
          sequence number) run one after another: a call waits within its timeout for the one
          before it, and multi-frame reads (version, serial code) are never interleaved.
        - No free hook slot (Busy) is waited out within the call's timeout.
        - A reply that comes after its call timed out is caught by a hook armed for it and
          discarded: the next call for that device and code first waits for it, for up to twice the
          timed-out call's timeout (at most a second) after that call ended, and only then sends
          (with its own whole timeout), so that such a reply never becomes part of the next result.
          The reply of a call abandoned by Ctrl-C is caught the same way.
        - The wait of a slow reply (SLOW_REPLIES), which the device's status stream could age out,
          is shielded (_Shield).
        - Ctrl-C during a wait raises KeyboardInterrupt at once: on the main thread a long wait runs
          on a helper thread, and a wait serviced in Python ends at once."""
        if not ticks:
            with self.call(name, waits=False) as bus:
                return self.export(name, 0)(bus, device, *args, 0)
        self._check_process(name)
        deadline = time.monotonic() + ticks / self.ticks_per_second
        if self._catchers:
            self._sweep_catchers()
        key = reply_key(name, device, args)
        with self._exclusive(key, deadline, name, device) as run:
            self._drain_late_reply(key)
            shields = []
            try:
                self._shields(name, key, shields)
                code = self._run_until_slot(name, device, args, ticks, key, run)
            finally:
                for shield in shields:
                    shield.close()
            if code == errors.TIMEOUT and key is not None and not self._closing:
                self._arm_catcher(name, key, ticks / self.ticks_per_second)
        return code

    @contextlib.contextmanager
    def _exclusive(self, key, deadline, name, device):
        """Holds key against every conflicting wait. Yields a _Call whose wait, when it is handed to
        a helper thread and abandoned there, keeps the key until the helper's wait has ended."""
        run = _Call()
        if key is None:
            yield run
            return
        with self._keys:
            while any(_conflicts(key, other) for other in self._waiting):
                if self._closing:
                    raise errors.TransportClosed(name)
                left = deadline - time.monotonic()
                if left <= 0:
                    raise errors.Timeout(errors.TIMEOUT, name, message=(
                        "%s: device %d: another call waiting for reply code 0x%02X did not end within the "
                        "timeout; nothing was sent" % (name, device, key[1])))
                self._keys.wait(left)
            self._waiting.append(key)
            run.release = lambda: self._release_key(key)
        try:
            yield run
        finally:
            if not run.abandoned:
                run.release()

    def _arm_catcher(self, name, key, timeout):
        try:
            catcher = _Catcher(self, key, time.monotonic() + min(2 * timeout, LATE_WINDOW), key[1] in MULTI_FRAME_REPLIES)
        except (errors.Busy, errors.TransportClosed):
            return
        with self._state:
            self._catchers[key] = catcher

    def _sweep_catchers(self):
        """Deletes the catchers whose window has passed: a late reply that did not come by then
        counts as lost, and its hook slot is free again for other commands."""
        now = time.monotonic()
        with self._state:
            expired = [key for key, catcher in self._catchers.items() if catcher.expired(now)]
            catchers = [self._catchers.pop(key) for key in expired]
        for catcher in catchers:
            catcher.close()

    def _drain_late_reply(self, key):
        """Waits for the late reply an earlier call with this key (or one it conflicts with) may
        still get, for up to twice that call's timeout (at most LATE_WINDOW) after it ended, and
        discards it. The call itself then has its whole timeout."""
        if key is None:
            return
        with self._state:  # a catcher for a conflicting key could take this call's reply too
            catchers = [self._catchers.pop(other) for other in list(self._catchers) if _conflicts(key, other)]
        try:
            for catcher in catchers:
                catcher.drain()
        finally:
            for catcher in catchers:
                catcher.close()

    def _shields(self, name, key, shields):
        """Arms the shields a slow reply's wait needs into shields (which the caller closes)."""
        if key is None or key[0] == ANY_ID or key[1] not in SLOW_REPLIES:
            return
        for code in STREAM_CODES:
            # A shield takes every frame with its code from the device, a command's reply included:
            # it holds that reply key as a command would (skipped when a command holds it now),
            # and it never takes the slot the wait itself needs.
            stream = (key[0], code)
            if code == key[1] or self._free_slots() <= 1 or not self._claim_now(stream):
                continue
            try:
                shield = _Shield(self, key[0], code)
            except BaseException:
                self._release_key(stream)
                if isinstance(sys.exc_info()[1], (errors.Busy, errors.TransportClosed)):
                    continue
                raise
            shield.release = lambda stream=stream: self._release_key(stream)
            shields.append(shield)

    def _claim_now(self, key):
        with self._keys:
            if any(_conflicts(key, other) for other in self._waiting):
                return False
            self._waiting.append(key)
            return True

    def _release_key(self, key):
        with self._keys:
            self._waiting.remove(key)
            self._keys.notify_all()

    def _free_slots(self):
        with self.call("ZuGripper_AddHook", waits=False) as bus:
            table = bus.contents
            return sum(1 for i in range(table.hookCapacity) if table.hooks[i].inUse == 0)

    def _forward_to_listeners(self, frame):
        with self._state:
            listeners = [listener for listener in self._listeners
                         if listener._frame.id == frame.id and listener._frame.data[0] == frame.data[0]]
        for listener in listeners:
            listener._on_frame_copy(frame)

    def _run_until_slot(self, name, device, args, ticks, key, run):
        deadline = time.monotonic() + ticks / self.ticks_per_second
        while True:
            code = self._run_interruptible(name, device, args, ticks, key, run)
            if code != errors.BUSY or self._closing:
                return code
            left = deadline - time.monotonic()
            if left <= 0:
                return code
            self._sweep_catchers()
            with self._state:  # a call ending or a hook deleted frees a slot
                self._state.wait(min(left, 0.005))
            ticks = max(1, int(round((deadline - time.monotonic()) * self.ticks_per_second)))

    def _waits_in_python(self, name) -> bool:
        """True where the export's wait runs in Python code of the transport, which a signal
        interrupts at once (so no helper thread is needed for Ctrl-C to come through)."""
        return False

    def _run_interruptible(self, name, device, args, ticks, key, run):
        if (threading.current_thread() is threading.main_thread() and ticks > INLINE_WAIT * self.ticks_per_second
                and not self.in_receive_callback() and not self._waits_in_python(name)):
            return self._run_on_helper(name, device, args, ticks, key, run)
        return self._run_here(name, device, args, ticks)

    def _run_here(self, name, device, args, ticks):
        with self.call(name, waits=True, ticks=ticks) as bus:
            code = self.export(name, ticks)(bus, device, *args, ticks)
            interrupt, self._local.interrupt = self._local.interrupt, None
        if interrupt is not None:
            raise interrupt
        return code

    def _run_on_helper(self, name, device, args, ticks, key, run):
        done = threading.Event()
        outcome = []
        lock = threading.Lock()

        def work():
            self._local.run = run
            try:
                outcome.append(self._run_here(name, device, args, ticks))
            except BaseException as e:  # handed to the caller
                outcome.append(e)
            finally:
                with lock:
                    done.set()
                    abandoned = run.abandoned
                if abandoned:
                    # The reply of the abandoned call may still come: caught like a late one.
                    if key is not None and not self._closing:
                        self._arm_catcher(name, key, ticks / self.ticks_per_second)
                    if run.release is not None:
                        run.release()
        helper = threading.Thread(target=work, name="zugripper-wait", daemon=True)
        helper.start()
        try:
            while not done.wait(0.05):  # signals are handled between the waits
                pass
        except BaseException:
            with lock:
                run.abandoned = not done.is_set()
            if run.abandoned:
                for _ in range(10):  # a few ms: the interrupt goes on within a fraction of a second
                    self._abandon(key)
                    if done.wait(0.003):
                        break
            raise
        if isinstance(outcome[0], BaseException):
            raise outcome[0]
        return outcome[0]

    def _abandon(self, key):
        """Ends, where the transport can, the wait of a call whose caller was interrupted; else it ends
        at its own timeout (its result is not used, and its reply key stays held until then).

        On a native transport the wait adds up the tick counter's steps: one step of a whole wrap
        less one tick ends it. That would end every other wait too, so it is done only when the
        abandoned call is the only one in flight (the usual case: a script interrupted)."""
        if not self.native or self.bus is None:
            return
        with self._state:
            if self._calls != 1 or self._closing:
                return
            counter = self.bus.contents.tickCounter
            counter[0] = (counter[0] + self.tick_modulus - 1) % self.tick_modulus

    # -- listeners and hooks: the transport keeps what the library points at

    def _attach_listener(self, listener, frame, c_callback) -> None:
        with self.call("ZuGripper_AddListen", waits=False) as bus:
            if lib.ZuGripper_AddListen(bus, ctypes.byref(frame), c_callback) < 0:
                raise errors.Busy(errors.BUSY, "ZuGripper_AddListen", message="ZuGripper_AddListen: no free listen "
                                  "slot (the transport's listen_capacity is reached, or 0)")
            with self._state:
                self._listeners.add(listener)

    def _detach_listener(self, listener, frame, c_callback) -> None:
        with self._state:
            if listener not in self._listeners:
                return
            self._listeners.discard(listener)
            # DeleteListen waits for a callback of the listener that is running, except when it is
            # called from that callback: the callback object must outlive it then.
            if self.in_receive_callback():
                self._retired.append((frame, c_callback))
        if self._forked:
            return  # the receive thread is the parent's: nothing of the bus is touched here
        with self._bus_if_open() as bus:
            if bus is not None:
                lib.ZuGripper_DeleteListen(bus, ctypes.byref(frame))

    @contextlib.contextmanager
    def _bus_if_open(self):
        """The bus for a clean-up call, counted in flight like a command; None once the transport is
        closing (close() itself tears the tables down), except on the thread running close()."""
        if getattr(self._local, "closer", False):
            yield self.bus
            return
        with self._state:
            if self._closing or self.bus is None:
                bus = None
            else:
                bus = self.bus
                self._calls += 1
        try:
            yield bus
        finally:
            if bus is not None:
                with self._state:
                    self._calls -= 1
                    self._state.notify_all()

    def _take_thunk(self, hook):
        with self._state:
            self._prune_retired()
            thunk = self._thunks.pop() if self._thunks else _hook_thunk(weakref.ref(self))
        thunk[1] = hook
        return thunk

    def _prune_retired(self):
        """Hands the callbacks of retired hooks that the library can no longer call back to the pool
        (called with _state held)."""
        kept = []
        for entry in self._retired:
            if isinstance(entry, Hook) and entry._thunk_free():
                entry._thunk[1] = None
                self._thunks.append(entry._thunk)
                self._python_hooks -= 1
            else:
                kept.append(entry)
        self._retired = kept

    def add_hook(self, reply_id: int, code: int, callback: Optional[Callable[[ServoFrame], None]] = None) -> Hook:
        """Arms a one-shot hook for the next frame from reply_id (ANY_ID for any) with code; callback
        gets a copy of it on the receive thread. The transport keeps the hook until delete() or
        close()."""
        reply_id = _check.integer(reply_id, "reply_id", 0, 0xFFFFFFFF)
        return self._add_hook(reply_id, _check.u8(code, "code"), callback)

    def _add_hook(self, reply_id, code, callback):
        frame = ServoFrame.make(reply_id, bytes([code]), length=_NOT_LANDED)
        with self.call("ZuGripper_AddHook", waits=False) as bus:
            hook = Hook(self, frame, callback)
            with self._state:
                self._hooks[id(frame)] = hook
                self._python_hooks += 1
            if lib.ZuGripper_AddHook(bus, ctypes.byref(frame), hook._c_callback) < 0:
                with self._state:
                    del self._hooks[id(frame)]
                    self._release_thunk(hook)
                raise errors.Busy(errors.BUSY, "ZuGripper_AddHook")
        return hook

    def _release_thunk(self, hook):
        hook._thunk[1] = None
        self._thunks.append(hook._thunk)
        self._python_hooks -= 1

    def _delete_hook(self, hook: Hook) -> bool:
        with self._state:
            if self._hooks.get(id(hook.frame)) is not hook:
                return False
            del self._hooks[id(hook.frame)]
        deleted = False
        if not self._forked:
            with self._bus_if_open() as bus:
                deleted = bus is not None and lib.ZuGripper_DeleteHook(bus, ctypes.byref(hook.frame)) == 0
        with self._state:
            if deleted or self.bus is None:
                self._release_thunk(hook)  # freed while armed: the library never calls it now
            else:
                # It fired (its callback may still be on its way on the receive thread) or aged out.
                self._retired.append(hook)
                self._prune_retired()
        return deleted

    # -- closing

    def close(self) -> None:
        """Marks the transport closed, ends the waits still running (they raise TransportClosed),
        waits for the calls in flight, closes every listener, then releases the bus. Idempotent;
        from a receive callback it raises RuntimeError (it would wait for its own thread). In a
        child process after fork() it only marks the transport closed: the threads it would wait
        for are the parent's."""
        if self.in_receive_callback():
            raise RuntimeError("close() cannot run inside a receive callback: it waits for the receive thread")
        if self._forked or os.getpid() != self._pid or self.bus is None:
            # Forked, or never opened (its set-up failed): nothing of a bus to tear down here.
            self._forked = self._forked or os.getpid() != self._pid
            with self._state:
                self._closing = self._closed = True
            with _open_lock:
                _open.discard(self)
            return
        with self._state:
            if self._closing:
                self._state.wait_for(lambda: self._closed)
                return
            self._closing = True
        with self._keys:
            self._keys.notify_all()
        self._local.closer = True
        try:
            self._end_waits()
            with self._state:
                listeners = list(self._listeners)
            for listener in listeners:
                listener._transport_closing()
            self._teardown()
        finally:
            self._local.closer = False
            with self._state:
                self.bus = None
                self._hooks.clear()
                self._listeners.clear()
                self._catchers.clear()  # their hooks went with the bus
                self._closed = True
                self._state.notify_all()
            with _open_lock:
                _open.discard(self)

    def _end_waits(self) -> None:
        with self._state:
            if self._calls == 0:
                return
        while True:
            self._end_waits_step()
            with self._state:
                if self._state.wait_for(lambda: self._calls == 0, 0.001):
                    return

    def _end_waits_step(self) -> None:
        """Moves the waits still running towards their end (called until none is left)."""
        time.sleep(0.001)

    def _teardown(self) -> None:
        raise NotImplementedError

    def __enter__(self: "_T") -> "_T":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()


_T = TypeVar("_T", bound=Transport)


class TickSource:
    """A thread that keeps a ctypes uint16 counter at the number of ticks since it started, modulo
    modulus, at rate ticks per second. The counter follows the monotonic clock, so a late wake-up
    catches up instead of stretching the tick; each update is one aligned 16-bit store."""

    def __init__(self, counter, rate=DEFAULT_TICK_RATE, modulus=DEFAULT_TICK_MODULUS):
        rate = _check.real(rate, "tick_rate")
        modulus = _check.integer(modulus, "tick_modulus", 2, 0x10000)
        if rate <= 0:
            raise ValueError("tick_rate must be positive")
        self.counter = counter
        self.rate = rate
        self.modulus = modulus
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, name="zugripper-ticks", daemon=True)

    def start(self):
        self._thread.start()

    def stop(self):
        self._stop.set()
        if self._thread.is_alive() and self._thread is not threading.current_thread():
            self._thread.join()

    def _run(self):
        start = time.monotonic()
        period = 1.0 / self.rate
        while not self._stop.wait(period):
            self.counter.value = int((time.monotonic() - start) * self.rate) % self.modulus


class PythonBus(Transport):
    """A ServoBus owned by Python: a send function written in Python, a TickSource, and a receive
    entry for the frames the subclass takes from its medium (deliver)."""

    def __init__(self, send, *, hook_capacity=4, listen_capacity=8, tick_rate=DEFAULT_TICK_RATE,
                 tick_modulus=DEFAULT_TICK_MODULUS):
        super().__init__()
        if not callable(send):
            raise TypeError("send must be callable, not %s" % type(send).__name__)
        self.ticks_per_second = _check.real(tick_rate, "tick_rate")
        if self.ticks_per_second <= 0:
            raise ValueError("tick_rate must be positive")
        self.tick_modulus = _check.integer(tick_modulus, "tick_modulus", 2, 0xFFFF)
        self._counter = ctypes.c_uint16(0)
        self._bus = ServoBus()
        self._bus.hookCapacity = _check.integer(hook_capacity, "hook_capacity", 1, 0xFFFF)
        self._bus.listenCapacity = _check.u16(listen_capacity, "listen_capacity")
        self._user_send = send
        self._rx_lock = threading.RLock()  # calls of the receive entry never overlap
        # The library keeps only the raw pointer: the callback object lives as long as the transport.
        self._send = SendFrameFn(self._send_frame)
        errors.check(lib.ZuGripper_BusInit(ctypes.byref(self._bus), self._send, ctypes.byref(self._counter),
                                           self.tick_modulus), "ZuGripper_BusInit")
        self.bus = ctypes.pointer(self._bus)
        self._ticks = TickSource(self._counter, self.ticks_per_second, self.tick_modulus)
        self._ticks.start()
        self._medium_stopped = False

    @property
    def ticks(self) -> int:
        return self._counter.value

    def _send_frame(self, frame):
        # An exception must not escape into the library: ctypes would report it and return 0,
        # which the library takes for a frame sent. A KeyboardInterrupt is kept for the caller,
        # which raises it once the export returned; the call sends nothing more meanwhile.
        if self._closing:
            return -1
        if getattr(self._local, "interrupt", None) is not None or getattr(getattr(self._local, "run", None),
                                                                          "abandoned", False):
            return -1
        if frame_log.isEnabledFor(logging.DEBUG):
            log_frame("sent", frame.id, frame.payload())
        try:
            return -1 if self._user_send(frame) is False else 0
        except Exception:
            errors.log.exception("zugripper: the transport's send function failed")
            return -1
        except BaseException as e:  # refused: the library gives up the call's wait at once
            self._local.interrupt = e
            return -1

    def _abandon(self, key):
        # A frame of one byte carrying the code from the reply identifier completes the abandoned
        # wait (its result is discarded); the call sends nothing more.
        if key is not None:
            self.deliver(ServoFrame.make(key[0], bytes([key[1]])))

    def deliver(self, frame: ServoFrame) -> int:
        """Hands one received frame to the library's receive entry at once. Calls are serialised;
        hook and listener callbacks run inside it, on the calling thread. The later frames of a
        multi-frame answer may come back to back, before the command looks at the first: its wait
        keeps them in order."""
        with self._rx_lock, self._receiving():
            # Checked under the lock that close() takes before the bus goes: a frame that a
            # medium thread delivers after its stop is dropped, never handed to a freed bus.
            if self._medium_stopped and not getattr(self._local, "closer", False):
                return errors.OK
            if frame_log.isEnabledFor(logging.DEBUG):
                log_frame("received", frame.id, frame.payload())
            # The receive entry never waits: it runs with the interpreter lock kept, so that a
            # delivery costs no turn at the lock.
            return lib_keeping_gil.ZuCanServoLibRcvMsg(self.bus, ctypes.byref(frame))

    def _stop_feeding(self):
        if not self._medium_stopped:
            self._medium_stopped = True
            self._stop_medium()
            self._ticks.stop()

    def _end_waits_step(self):
        # Nothing else feeds the receive entry or moves the counter now; stepping the counter ends
        # every wait at its limit, and frames nobody waits for age out a wait for a reply.
        self._stop_feeding()
        self._counter.value = (self._counter.value + _CLOSE_TICK_STEP) % self.tick_modulus
        junk = ServoFrame.make(0x7FF, b"\x00")  # no reply identifier
        for _ in range(256):
            self.deliver(junk)
        time.sleep(0.0005)

    def _teardown(self):
        self._stop_feeding()
        with self._rx_lock:
            lib.ZuGripper_BusDeInit(self.bus)

    def _stop_medium(self):
        """Stops whatever feeds deliver(); no receive call may run once it returns."""
