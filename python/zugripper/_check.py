# SPDX-License-Identifier: Apache-2.0
"""Argument checks: every value is tested against the C type it travels as before anything is sent,
so that nothing reaches the bus cut to its low bits. Errors name the argument or field."""

import math
import numbers
import operator

U8_MAX, U16_MAX, U32_MAX, U64_MAX = 0xFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFFFFFFFFFF


def integer(value: object, name: str, low: int, high: int) -> int:
    """value as an int within low..high: TypeError when it is no integer (a bool counts as 0 or 1),
    ValueError naming it when it is out of range."""
    if isinstance(value, float) or isinstance(value, (str, bytes)):
        raise TypeError("%s must be an integer, not %s" % (name, type(value).__name__))
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError("%s must be an integer, not %s" % (name, type(value).__name__)) from None
    if not low <= number <= high:
        raise ValueError("%s is %s, outside %d..%d" % (name, _short(number), low, high))
    return number


def u8(value: object, name: str) -> int:
    return integer(value, name, 0, U8_MAX)


def u16(value: object, name: str) -> int:
    return integer(value, name, 0, U16_MAX)


def u32(value: object, name: str) -> int:
    return integer(value, name, 0, U32_MAX)


def real(value: object, name: str, low: float = -math.inf, high: float = math.inf, finite: bool = True) -> float:
    """value as a float: TypeError when it is not a real number, ValueError when it is not finite
    (with finite) or outside low..high."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError("%s must be a number, not %s" % (name, type(value).__name__))
    try:
        number = float(value)
    except OverflowError:  # an integer beyond any float
        raise ValueError("%s is %s, beyond any floating-point number" % (name, _short(value))) from None
    if finite and not math.isfinite(number):
        raise ValueError("%s must be a finite number, not %r" % (name, number))
    if not math.isnan(number) and not low <= number <= high:
        raise ValueError("%s is %r, outside %r..%r" % (name, number, low, high))
    return number


def _short(value: object) -> str:
    text = str(value)
    return text if len(text) <= 24 else "%s...(%d digits)" % (text[:13], len(text.lstrip("-")))


def flag(value: object, name: str) -> int:
    """A switch: a bool, or the integers 0 and 1."""
    return integer(value, name, 0, 1)


def byte_string(value: object, name: str, size: "int | None" = None, most: "int | None" = None) -> bytes:
    """bytes from bytes, bytearray, memoryview or a sequence of byte values, of exactly size (or at
    most most) bytes."""
    if isinstance(value, (str, numbers.Integral)):  # bytes(5) would be five zero bytes
        raise TypeError("%s must be bytes, not %s" % (name, type(value).__name__))
    try:
        data = bytes(value)
    except (TypeError, ValueError) as e:
        raise TypeError("%s must be bytes: %s" % (name, e)) from None
    if size is not None and len(data) != size:
        raise ValueError("%s is %d bytes, it must be %d" % (name, len(data), size))
    if most is not None and len(data) > most:
        raise ValueError("%s is %d bytes, at most %d fit" % (name, len(data), most))
    return data
