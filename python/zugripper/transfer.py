# SPDX-License-Identifier: Apache-2.0
"""The long transfers: a firmware image to the device and the device log from it, piece by piece,
with a progress callback (and a progress bar on a terminal)."""

import dataclasses
import sys
import time
import zlib
from typing import TYPE_CHECKING, Any, Callable, Optional, Union

from . import _check, errors
from .records import FRAME_DATA_SIZE

if TYPE_CHECKING:
    from .gripper import Gripper

# progress: a callable(done_bytes, total_bytes), None for none, or "auto" for a bar on a terminal.
Progress = Union[Callable[[int, int], Any], None, str]

MAX_CHUNK = 60       # chunk bytes one upgrade data frame carries (64 less code and position)
MAX_TRANSFER = 0xFFFFFF  # sizes and positions are 24-bit fields
LOG_PIECE = 4
NO_POSITION = 0xFFFFFF  # the position a device answers for a chunk it did not take


class TransferError(errors.ZuGripperError):
    """The transfer could not go on although every exchange succeeded (the device answered an
    unexpected position, rejected the image, or announced a size the protocol cannot reach)."""

    def __init__(self, message, code=errors.REFUSED, command=None, details=None):
        super().__init__(code, command, details, message)


class TransferInterrupted(KeyboardInterrupt):
    """Ctrl-C (or another KeyboardInterrupt) stopped a transfer: the message says where the device
    stands and how to go on. done and total count bytes; data holds what a log download read so far
    (it goes on with download_log(start=done))."""

    def __init__(self, message, done, total, data=b""):
        super().__init__(message)
        self.done, self.total, self.data = done, total, data

    def __str__(self):
        return self.args[0]


class ProgressBar:
    """A one-line progress bar written to a terminal stream: label, bar, bytes, percentage."""

    def __init__(self, label, total, stream=None, width=30):
        self.label = label
        self.total = total
        self.stream = stream or sys.stderr
        self.width = width
        self._last = None

    def __call__(self, done, total):
        total = total or 1
        filled = self.width * done // total
        line = "\r%s [%s%s] %d/%d bytes %3d%%" % (self.label, "#" * filled, "." * (self.width - filled), done, total,
                                                  100 * done // total)
        if line != self._last:
            self.stream.write(line)
            self.stream.flush()
            self._last = line

    def finish(self):
        if self._last is not None:
            self.stream.write("\n")
            self.stream.flush()


def _progress_for(progress, label, total):
    """progress: a callable(done, total), None for none, or "auto" for a bar on stderr when it is
    a terminal. Returns (callable or None, finisher)."""
    if progress == "auto":
        stream = sys.stderr
        if stream is not None and hasattr(stream, "isatty") and stream.isatty():
            bar = ProgressBar(label, total, stream)
            return bar, bar.finish
        return None, lambda: None
    return progress, getattr(progress, "finish", lambda: None)


def chunk_size(limit, frame_lengths=None):
    """The largest chunk of at most limit (and 60) bytes whose data frame (chunk + 4 bytes) a
    medium with these frame lengths carries unchanged: a device reads the chunk's size from the
    frame's length, which a CAN FD bus rounds up to one of its lengths."""
    limit = min(limit, MAX_CHUNK)
    if frame_lengths is None:
        return limit
    fitting = [n - 4 for n in frame_lengths if 4 < n <= limit + 4 and n <= FRAME_DATA_SIZE]
    return max(fitting) if fitting else 0


@dataclasses.dataclass(frozen=True)
class UpgradeResult:
    size: int
    crc32: int
    chunk: int
    chunks: int
    retries: int
    transfer_word: int
    start_state: int
    device_value: int
    seconds: float


def upgrade_firmware(gripper: "Gripper", image: bytes, *, chunk_limit: int = MAX_CHUNK, transfer_word: int = 0,
                     finish_value: Optional[int] = None, start_timeout: float = 2.0, timeout: Optional[float] = None,
                     retries: int = 3, progress: Progress = "auto") -> "UpgradeResult":
    """Sends a firmware image: start (the device agrees transfer word and chunk limit, and may
    erase its flash meanwhile), every chunk in order, then the finish with finish_value (by
    default the image's CRC-32, which the device checks). On a medium with fixed frame lengths
    (CAN FD) every chunk, the last ones included, is sized so that its frame needs no padding. A
    chunk whose reply times out, or whose answer is the late reply of the chunk before, is sent
    again up to retries times.

    progress: callable(done_bytes, total_bytes), None, or "auto" (a bar on a terminal's stderr).
    Raises a ZuGripperError; TransferError when the device rejects a chunk or the image.
    """
    image = _check.byte_string(image, "image")
    _needs_replies(gripper, start_timeout=start_timeout, timeout=timeout)
    chunk_limit = _check.u8(chunk_limit, "chunk_limit")
    retries = _check.integer(retries, "retries", 0, 1000)
    if finish_value is not None:
        finish_value = _check.u32(finish_value, "finish_value")
    if progress is not None and progress != "auto" and not callable(progress):
        raise TypeError("progress must be callable, None or \"auto\", not %s" % type(progress).__name__)
    if not image:
        raise ValueError("the image is empty")
    if len(image) > MAX_TRANSFER:
        raise ValueError("an upgrade carries at most %d bytes" % MAX_TRANSFER)
    started = time.monotonic()
    crc = zlib.crc32(image) & 0xFFFFFFFF
    start = gripper.start_upgrade(len(image), transfer_word, min(chunk_limit, MAX_CHUNK), timeout=start_timeout)
    if start is None:
        raise ValueError("the upgrade needs a timeout: it cannot run send-only")
    lengths = getattr(gripper.transport, "frame_lengths", None)
    chunk = chunk_size(start.chunk_limit, lengths)
    if chunk == 0:
        raise TransferError("device %d agreed a chunk limit of %d, too small for this bus"
                            % (gripper.device_id, start.chunk_limit), command="ZuFunc_StartUpgrade")

    report, finish = _progress_for(progress, "upgrade", len(image))
    retried = chunks = 0
    position = 0
    try:
        while position < len(image):
            # The tail is cut into pieces that fit the medium's frame lengths too.
            piece = image[position:position + chunk_size(min(chunk, len(image) - position), lengths)]
            for attempt in range(retries + 1):
                more = attempt < retries
                try:
                    answered = gripper.write_upgrade_data(position, piece, timeout=timeout)
                except errors.Timeout:
                    if not more:
                        raise
                    retried += 1
                    continue
                except errors.Refused as refused:
                    if refused.details != NO_POSITION:
                        raise
                    answered = NO_POSITION
                # The device names the chunk's own position (or, in some firmware, the next one).
                if answered in (position, position + len(piece)):
                    break
                # An earlier position is the late reply of a chunk sent before (a timed-out try
                # or its retry); this chunk's own answer is still to come: send it again.
                if answered < position and more:
                    retried += 1
                    continue
                raise TransferError("device %d answered position 0x%06X for the chunk at 0x%06X%s"
                                    % (gripper.device_id, answered, position,
                                       " (chunk refused)" if answered == NO_POSITION else ""),
                                    command="ZuFunc_WriteUpgradeData", details=answered)
            position += len(piece)
            chunks += 1
            if report:
                report(position, len(image))
    except KeyboardInterrupt as e:
        if isinstance(e, TransferInterrupted):
            raise
        raise TransferInterrupted(
            "upgrade of device %d stopped after %d of %d bytes, before the chunk at position 0x%06X: the device is "
            "in the middle of an upgrade with an incomplete image, which it does not install, and waits for that "
            "chunk; start the upgrade again from the beginning (upgrade_firmware: a new start begins a new "
            "transfer), or reset the device to leave the upgrade and keep its present firmware"
            % (gripper.device_id, position, len(image), position), position, len(image)) from e
    finally:
        finish()

    value = crc if finish_value is None else finish_value
    try:
        result = gripper.finish_upgrade(value, timeout=timeout)
    except errors.Refused as e:
        status = e.details.status if e.details else None
        raise TransferError("device %d rejected the image (finish status %s, device value 0x%08X)"
                            % (gripper.device_id, status, e.details.value if e.details else 0),
                            command="ZuFunc_FinishUpgrade", details=e.details) from e
    return UpgradeResult(len(image), crc, chunk, chunks, retried, start.transfer_word, start.state, result.value,
                         time.monotonic() - started)


@dataclasses.dataclass(frozen=True)
class LogDownload:
    data: bytes
    state: int
    stop_value: int
    retries: int
    seconds: float


def download_log(gripper: "Gripper", *, start: int = 0, timeout: Optional[float] = None, retries: int = 3,
                 progress: Progress = "auto") -> "LogDownload":
    """Reads the device log: the upload start reports its size, the log comes four bytes per
    exchange (each reply echoes its position; a reply for another position is the late answer to a
    timed-out read, and the piece is read again), the stop closes the upload and reports a value
    (the virtual gripper: the log's CRC-32). The upload is stopped on failure too.
    """
    retries = _check.integer(retries, "retries", 0, 1000)
    _needs_replies(gripper, timeout=timeout)
    if progress is not None and progress != "auto" and not callable(progress):
        raise TypeError("progress must be callable, None or \"auto\", not %s" % type(progress).__name__)
    started = time.monotonic()
    opened = gripper.start_log_upload(start, LOG_PIECE, timeout=timeout)
    if opened is None:
        raise ValueError("the log download needs a timeout: it cannot run send-only")
    total = opened.total
    if total > MAX_TRANSFER + 1:
        _stop_quietly(gripper, timeout)
        raise TransferError("device %d reported a log of %d bytes, more than 24-bit positions reach"
                            % (gripper.device_id, total), command="ZuFunc_StartLogUpload")
    piece_size = max(1, min(LOG_PIECE, opened.chunk_limit or LOG_PIECE))
    report, finish = _progress_for(progress, "log", total)
    data = bytearray()
    retried = 0
    try:
        while len(data) < total:
            count = min(piece_size, total - len(data))
            for attempt in range(retries + 1):
                try:
                    piece = gripper.read_log_data(len(data), count, timeout=timeout)
                    break
                except (errors.Timeout, errors.Malformed):
                    if attempt == retries:
                        raise
                    retried += 1
            data += piece
            if report:
                report(len(data), total)
    except KeyboardInterrupt as e:
        finish()
        # Closing the upload may itself be interrupted by a second Ctrl-C: that one goes on at once.
        closed = _stop_quietly(gripper, timeout)
        raise TransferInterrupted(
            "log download of device %d stopped after %d of %d bytes; %s; download_log(start=%d) reads on from there"
            % (gripper.device_id, len(data), total,
               "the upload was closed (0xE2, confirmed by the device)" if closed else
               "closing the upload (0xE2) failed: a reset closes it", start + len(data)),
            len(data), total, bytes(data)) from e
    except BaseException:
        finish()
        _stop_quietly(gripper, timeout)
        raise
    finish()
    stop_value = gripper.stop_log_upload(timeout=timeout)
    return LogDownload(bytes(data), opened.state, stop_value, retried, time.monotonic() - started)


def _needs_replies(gripper: "Gripper", **timeouts: Optional[float]) -> None:
    """A transfer goes by the device's answers: a timeout of 0 (send only) is refused before the
    first frame goes out, as is a gripper that is none."""
    from .gripper import Gripper
    if not isinstance(gripper, Gripper):
        raise TypeError("gripper must be a zugripper Gripper, not %s" % type(gripper).__name__)
    for name, value in timeouts.items():
        if value is not None and gripper.transport.seconds_to_ticks(value) == 0:
            raise ValueError("%s is 0: a transfer needs the device's answers, it cannot run send-only" % name)


def _stop_quietly(gripper, timeout):
    """Leaves the device out of upload mode after a failure, whatever that answers; True when the
    device confirmed it."""
    try:
        gripper.stop_log_upload(timeout=timeout)
        return True
    except errors.ZuGripperError:
        return False
