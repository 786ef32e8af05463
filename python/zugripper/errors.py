# SPDX-License-Identifier: Apache-2.0
"""Result codes and the exceptions the binding raises for them."""

import logging
from typing import Any, Optional

# The result codes, their names and their texts, as the public header has them.
from ._protocol import (BUSY, MALFORMED, NULL_ARGUMENT, OK, REFUSED, RESULT_NAMES, RESULT_TEXTS, SEND_FAILED,
                        TIMEOUT, UNKNOWN_RESULT_NAME, UNKNOWN_RESULT_TEXT)

# Where the binding reports what it cannot raise: failures inside callbacks and send functions.
log = logging.getLogger("zugripper")


def result_name(code: "int | None") -> str:
    """Short name of a result code, as the header's ZuResultName gives it."""
    return UNKNOWN_RESULT_NAME if code is None else RESULT_NAMES.get(code, UNKNOWN_RESULT_NAME)


def result_text(code: "int | None") -> str:
    """One sentence on a result code, as the header's ZuResultText gives it."""
    return UNKNOWN_RESULT_TEXT if code is None else RESULT_TEXTS.get(code, UNKNOWN_RESULT_TEXT)


class ZuGripperError(Exception):
    """A command or parser export returned a result other than 0.

    code is the result code, command the export that returned it, and details whatever the device
    delivered together with the failure (for the few commands that do), else None.
    """

    def __init__(self, code: "int | None", command: "str | None" = None, details: Any = None,
                 message: "str | None" = None) -> None:
        self.code = code
        self.command = command
        self.details = details
        self.name = result_name(code)
        self.text = result_text(code)
        if message is None:
            message = "%s%s (%s, %s)" % (command + ": " if command else "", self.text, code, self.name)
        super().__init__(message)

    def __reduce__(self):
        return (self.__class__, (self.code, self.command, self.details, str(self)))


class Timeout(ZuGripperError, TimeoutError):
    """250: no reply within the timeout."""


class Refused(ZuGripperError):
    """251: the device reported failure, or the wait aged out behind 255 foreign frames."""


class InvalidArgument(ZuGripperError, ValueError):
    """252: a required pointer was null or a count too large; nothing was sent."""


class Malformed(ZuGripperError):
    """253: the reply carried the wrong code or was too short."""


class SendFailed(ZuGripperError):
    """254: the transport refused the frame."""


class Busy(ZuGripperError):
    """255: no free hook (or listen) slot; nothing was sent. Also a failed bus set-up."""


class TransportClosed(ZuGripperError):
    """The transport was closed before or while the call ran; nothing more goes over it."""

    def __init__(self, command: Optional[str] = None, details: Any = None, message: Optional[str] = None) -> None:
        super().__init__(None, command, details,
                         message or "%sthe transport is closed" % (command + ": " if command else ""))
        self.name, self.text = "transport-closed", "the transport is closed"

    def __reduce__(self):
        return (self.__class__, (self.command, self.details, str(self)))


class WaitInCallback(ZuGripperError, RuntimeError):
    """A command that waits for a reply was called from a hook or listener callback. Callbacks run
    on the thread that feeds the receive entry, so the reply could never be received there; send
    only (timeout=0) from a callback, or hand the work to another thread."""

    def __init__(self, command: Optional[str] = None, details: Any = None, message: Optional[str] = None) -> None:
        super().__init__(None, command, details, message or (
            "%sa command that waits for its reply cannot run inside a receive callback (use timeout=0 "
            "or another thread)" % (command + ": " if command else "")))
        self.name, self.text = "wait-in-callback", "a waiting command called from a receive callback"

    def __reduce__(self):
        return (self.__class__, (self.command, self.details, str(self)))


class MotionError(ZuGripperError):
    """A motion or homing that was asked to wait did not carry out: the device has motion
    disabled, its brake engaged or a fault pending (reason "disabled", "braked", "fault"), or the
    motion outlasted its limit (reason "timeout": the binding stopped it). status is the device's
    last MotionStatus."""

    def __init__(self, reason: str, status: Any = None, command: Optional[str] = None,
                 message: Optional[str] = None, code: Optional[int] = None) -> None:
        super().__init__(code, command, status, message or "%s: %s" % (command, reason))
        self.reason: str = reason
        self.status: Any = status   # the last MotionStatus
        self.name, self.text = "motion-" + reason, "the device did not carry the motion out"

    def __reduce__(self):
        return (self.__class__, (self.reason, self.status, self.command, str(self), self.code))


class MotionRefused(MotionError, Refused):
    """The device refused the command (251) and its status tells why (a homing while motion is
    disabled, say): a MotionError and a Refused both."""


_CLASSES = {TIMEOUT: Timeout, REFUSED: Refused, NULL_ARGUMENT: InvalidArgument, MALFORMED: Malformed,
            SEND_FAILED: SendFailed, BUSY: Busy}


def error_for(code: int, command: "str | None" = None, details=None) -> ZuGripperError:
    """The exception for a non-zero result code (ZuGripperError itself for an unknown one)."""
    return _CLASSES.get(code, ZuGripperError)(code, command, details)


def check(code: int, command: "str | None" = None, details=None) -> None:
    """Raises the exception for code unless it is 0."""
    if code != OK:
        raise error_for(code, command, details)
