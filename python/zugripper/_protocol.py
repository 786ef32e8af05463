# SPDX-License-Identifier: Apache-2.0
# Generated from src/protocol/protocol_table.hpp, src/wire/wire.hpp and include/ZuGripperLib.h by
# python/generate/protocol_module.cpp: do not edit; build the target
# zugripper_protocol_module_update to write it again.
"""The protocol table as the binding reads it: one row per command code, the tick modulus,
the frame's lengths and identifiers, the motion status layout, and the result codes' names
and texts."""

from typing import Dict, FrozenSet, NamedTuple, Tuple

# The value at which the tick counter wraps.
TICK_MODULUS = 60000

# The frame on the wire: the data length of each DLC code (a frame of another length goes out
# padded with zeros to the next), the largest 11-bit identifier, and the mark and mask of a
# 29-bit identifier in a ServoFrame's id.
FD_LENGTHS: Tuple[int, ...] = (0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64)
MAX_STANDARD_ID = 0x7FF
EXTENDED_FLAG = 0x80000000
EXTENDED_MASK = 0x1FFFFFFF
# Replies come from REPLY_ID_OFFSET + the device identifier; ANY_ID matches every device.
REPLY_ID_OFFSET = 0x100
ANY_ID = 256


class CodeRow(NamedTuple):
    """One command code: lengths of its request and reply (code included), the library's reply
    check (reply_kind, checked_len), how a reply says no (refusal), its marks, and the meanings of
    its answer field (value_size bytes little-endian from data[value_at])."""
    code: int
    name: str
    request_len: int
    reply_len: int
    reply_kind: str
    checked_len: int
    refusal: str
    multi_frame: bool
    unsolicited: bool
    echo_len: int
    value_at: int
    value_size: int
    value_name: str
    meanings: Dict[int, str]
    slow_reply: bool


CODES: Dict[int, CodeRow] = {
    0xA0: CodeRow(0xA0, "motor-info", 1, 24, "no-flag", 2, "none", False, False, 0, 0, 0, "", {}, False),
    0xA1: CodeRow(0xA1, "get-position-pid", 1, 8, "strict", 8, "flag-zero", False, False, 0, 0, 0, "", {}, False),
    0xA2: CodeRow(0xA2, "get-speed-pid", 1, 8, "strict", 8, "flag-zero", False, False, 0, 0, 0, "", {}, False),
    0xA3: CodeRow(0xA3, "get-current-pid", 1, 8, "strict", 8, "flag-zero", False, False, 0, 0, 0, "", {}, False),
    0xA4: CodeRow(0xA4, "set-position-pid", 7, 2, "strict", 2, "flag-zero", False, False, 0, 0, 0, "", {}, False),
    0xA5: CodeRow(0xA5, "set-speed-pid", 7, 2, "strict", 2, "flag-zero", False, False, 0, 0, 0, "", {}, False),
    0xA6: CodeRow(0xA6, "set-current-pid", 7, 2, "strict", 2, "flag-zero", False, False, 0, 0, 0, "", {}, False),
    0xA7: CodeRow(0xA7, "clear-fault", 1, 2, "flag-only", 0, "flag-zero", False, False, 0, 0, 0, "", {}, False),
    0xA8: CodeRow(0xA8, "get-protection", 1, 4, "strict", 4, "flag-zero", False, False, 0, 0, 0, "", {}, False),
    0xA9: CodeRow(0xA9, "set-protection", 1, 2, "strict", 2, "flag-zero", False, False, 0, 0, 0, "", {}, False),
    0xAA: CodeRow(0xAA, "get-iq-current", 1, 4, "strict", 4, "flag-zero", False, False, 0, 0, 0, "", {}, False),
    0xAB: CodeRow(0xAB, "get-encoder", 1, 4, "strict", 4, "flag-zero", False, False, 0, 0, 0, "", {}, False),
    0xAC: CodeRow(0xAC, "get-encoder-limit", 1, 4, "strict", 4, "flag-zero", False, False, 0, 0, 0, "", {}, False),
    0xAD: CodeRow(0xAD, "get-encoder-rated", 1, 4, "strict", 4, "flag-zero", False, False, 0, 0, 0, "", {}, False),
    0xAE: CodeRow(0xAE, "set-encoder-rated", 3, 2, "strict", 2, "flag-zero", False, False, 0, 0, 0, "", {}, False),
    0xAF: CodeRow(0xAF, "set-pure-current", 3, 2, "strict", 2, "flag-zero", False, False, 0, 0, 0, "", {}, False),
    0xB0: CodeRow(0xB0, "set-calibration-point", 7, 2, "strict", 2, "flag-zero", False, False, 0, 0, 0, "", {}, False),
    0xB1: CodeRow(0xB1, "get-calibration-segment1", 2, 7, "no-flag", 7, "none", False, False, 0, 0, 0, "", {}, False),
    0xB2: CodeRow(0xB2, "get-calibration-segment2", 2, 6, "no-flag", 6, "none", False, False, 0, 0, 0, "", {}, False),
    0xB3: CodeRow(0xB3, "set-calibration-polynomial", 8, 2, "strict", 2, "flag-zero", False, False, 0, 0, 0, "", {}, False),
    0xB4: CodeRow(0xB4, "get-calibration-polynomial", 2, 8, "strict", 8, "flag-zero", False, False, 0, 0, 0, "", {}, False),
    0xB5: CodeRow(0xB5, "calibrate-touch", 1, 2, "strict", 2, "flag-zero", False, False, 0, 0, 0, "", {}, False),
    0xB6: CodeRow(0xB6, "get-touch-adc", 1, 4, "strict", 4, "flag-zero", False, False, 0, 0, 0, "", {}, False),
    0xBF: CodeRow(0xBF, "save-settings", 1, 3, "strict", 2, "flag-zero", False, False, 0, 0, 0, "", {}, False),
    0xC0: CodeRow(0xC0, "motion-enable", 2, 2, "strict", 2, "flag-zero", False, False, 0, 0, 0, "", {}, False),
    0xC1: CodeRow(0xC1, "set-comm-mode", 5, 2, "strict", 2, "flag-zero", False, False, 0, 0, 0, "", {}, False),
    0xC2: CodeRow(0xC2, "get-comm-mode", 1, 6, "strict", 6, "flag-zero", False, False, 0, 0, 0, "", {}, False),
    0xC9: CodeRow(0xC9, "home", 2, 2, "strict", 2, "flag-zero", False, False, 0, 0, 0, "", {}, False),
    0xCA: CodeRow(0xCA, "set-control-param", 3, 2, "strict", 2, "flag-zero", False, False, 0, 0, 0, "", {}, False),
    0xCB: CodeRow(0xCB, "get-control-param", 1, 4, "strict", 4, "flag-zero", False, False, 0, 0, 0, "", {}, False),
    0xCC: CodeRow(0xCC, "stop/brake", 2, 2, "strict", 2, "flag-zero", False, False, 0, 0, 0, "", {}, False),
    0xCD: CodeRow(0xCD, "set-motion-curve", 2, 2, "strict", 2, "flag-zero", False, False, 0, 0, 0, "", {}, False),
    0xCE: CodeRow(0xCE, "get-motion-curve", 1, 3, "strict", 3, "flag-zero", False, False, 0, 0, 0, "", {}, False),
    0xCF: CodeRow(0xCF, "motion", 8, 24, "no-flag", 2, "none", False, True, 0, 0, 0, "", {}, False),
    0xD0: CodeRow(0xD0, "motion-list", 3, 2, "strict", 2, "flag-zero", False, False, 0, 0, 0, "", {}, False),
    0xD1: CodeRow(0xD1, "force-report", 3, 20, "no-flag", 18, "none", False, True, 0, 0, 0, "", {}, False),
    0xE0: CodeRow(0xE0, "log-start", 2, 7, "untested", 0, "special", False, False, 0, 1, 1, "upload state", {}, False),
    0xE1: CodeRow(0xE1, "log-read", 4, 8, "untested", 0, "special", False, False, 3, 0, 0, "", {}, False),
    0xE2: CodeRow(0xE2, "log-stop", 1, 5, "untested", 0, "special", False, False, 0, 0, 0, "", {}, False),
    0xE3: CodeRow(0xE3, "log-clear", 1, 2, "flag-only", 0, "flag-zero", False, False, 0, 0, 0, "", {}, False),
    0xE4: CodeRow(0xE4, "log-settings", 3, 2, "zero-is-success", 0, "flag-non-zero", False, False, 0, 0, 0, "", {}, False),
    0xE5: CodeRow(0xE5, "set-serial-code", 8, 2, "flag-only", 0, "flag-zero", False, False, 0, 0, 0, "", {}, False),
    0xE6: CodeRow(0xE6, "get-serial-code", 2, 8, "untested", 0, "none", False, False, 0, 0, 0, "", {}, False),
    0xE9: CodeRow(0xE9, "set-id", 6, 2, "untested", 0, "special", False, False, 0, 2, 4, "reason", {1: "identifier 0 is reserved", 2: "wrong key", 3: "device busy"}, False),
    0xEA: CodeRow(0xEA, "recover", 5, 2, "untested", 0, "flag-zero", False, False, 0, 0, 0, "", {}, False),
    0xEB: CodeRow(0xEB, "reset", 1, 2, "flag-only", 0, "flag-zero", False, False, 0, 0, 0, "", {}, False),
    0xEC: CodeRow(0xEC, "set-canfd-rate", 9, 2, "flag-only", 0, "flag-zero", False, False, 0, 0, 0, "", {}, False),
    0xED: CodeRow(0xED, "set-rs485-rate", 5, 2, "flag-only", 0, "flag-zero", False, False, 0, 0, 0, "", {}, False),
    0xEE: CodeRow(0xEE, "set-update-rate", 3, 4, "flag-only", 0, "flag-zero", False, False, 0, 0, 0, "", {}, False),
    0xF0: CodeRow(0xF0, "get-version", 1, 2, "no-flag", 2, "none", True, False, 0, 0, 0, "", {}, False),
    0xF1: CodeRow(0xF1, "upgrade-start", 7, 5, "untested", 0, "special", True, False, 0, 1, 1, "state", {0: "the device asks for a new start with its own values", 1: "the device will not take the image", 2: "erasing", 3: "erased", 5: "ready"}, True),
    0xF2: CodeRow(0xF2, "upgrade-data", 4, 4, "untested", 0, "special", False, False, 3, 1, 3, "position", {16777215: "the chunk was not taken"}, False),
    0xF3: CodeRow(0xF3, "upgrade-finish", 5, 6, "zero-is-success", 0, "flag-non-zero", False, False, 0, 1, 1, "status", {1: "the stored image's CRC-32 differs", 2: "parts of the image never arrived", 3: "no upgrade in progress"}, False),
}

# The codes whose answer to one request is several frames.
MULTI_FRAME_CODES: FrozenSet[int] = frozenset(code for code, row in CODES.items() if row.multi_frame)
# The codes the device also sends unasked.
UNSOLICITED_CODES: FrozenSet[int] = frozenset(code for code, row in CODES.items() if row.unsolicited)
# The codes whose reply can take seconds, long enough for the status stream to crowd it out.
SLOW_REPLY_CODES: FrozenSet[int] = frozenset(code for code, row in CODES.items() if row.slow_reply)

# Each code by its row's name.
CODE_MOTOR_INFO = 0xA0
CODE_GET_POSITION_PID = 0xA1
CODE_GET_SPEED_PID = 0xA2
CODE_GET_CURRENT_PID = 0xA3
CODE_SET_POSITION_PID = 0xA4
CODE_SET_SPEED_PID = 0xA5
CODE_SET_CURRENT_PID = 0xA6
CODE_CLEAR_FAULT = 0xA7
CODE_GET_PROTECTION = 0xA8
CODE_SET_PROTECTION = 0xA9
CODE_GET_IQ_CURRENT = 0xAA
CODE_GET_ENCODER = 0xAB
CODE_GET_ENCODER_LIMIT = 0xAC
CODE_GET_ENCODER_RATED = 0xAD
CODE_SET_ENCODER_RATED = 0xAE
CODE_SET_PURE_CURRENT = 0xAF
CODE_SET_CALIBRATION_POINT = 0xB0
CODE_GET_CALIBRATION_SEGMENT1 = 0xB1
CODE_GET_CALIBRATION_SEGMENT2 = 0xB2
CODE_SET_CALIBRATION_POLYNOMIAL = 0xB3
CODE_GET_CALIBRATION_POLYNOMIAL = 0xB4
CODE_CALIBRATE_TOUCH = 0xB5
CODE_GET_TOUCH_ADC = 0xB6
CODE_SAVE_SETTINGS = 0xBF
CODE_MOTION_ENABLE = 0xC0
CODE_SET_COMM_MODE = 0xC1
CODE_GET_COMM_MODE = 0xC2
CODE_HOME = 0xC9
CODE_SET_CONTROL_PARAM = 0xCA
CODE_GET_CONTROL_PARAM = 0xCB
CODE_STOP_BRAKE = 0xCC
CODE_SET_MOTION_CURVE = 0xCD
CODE_GET_MOTION_CURVE = 0xCE
CODE_MOTION = 0xCF
CODE_MOTION_LIST = 0xD0
CODE_FORCE_REPORT = 0xD1
CODE_LOG_START = 0xE0
CODE_LOG_READ = 0xE1
CODE_LOG_STOP = 0xE2
CODE_LOG_CLEAR = 0xE3
CODE_LOG_SETTINGS = 0xE4
CODE_SET_SERIAL_CODE = 0xE5
CODE_GET_SERIAL_CODE = 0xE6
CODE_SET_ID = 0xE9
CODE_RECOVER = 0xEA
CODE_RESET = 0xEB
CODE_SET_CANFD_RATE = 0xEC
CODE_SET_RS485_RATE = 0xED
CODE_SET_UPDATE_RATE = 0xEE
CODE_GET_VERSION = 0xF0
CODE_UPGRADE_START = 0xF1
CODE_UPGRADE_DATA = 0xF2
CODE_UPGRADE_FINISH = 0xF3

# The motion state, the status byte's high nibble.
MOTION_STATES: Dict[int, str] = {0: "idle", 1: "moving", 2: "holding", 3: "homing", 4: "fault", 5: "braked"}
UNKNOWN_STATE = "unknown"
# The flags of the low nibble: bit, name, mark in the status line while set and while clear.
STATUS_FLAGS: Tuple[Tuple[int, str, str, str], ...] = (
    (0x1, "enabled", "[enabled]", "[disabled]"),
    (0x2, "homed", "[homed]", ""),
    (0x4, "target-reached", "[reached]", ""),
    (0x8, "fault-pending", "[FAULT]", ""),
)
# The fields of the 16 extra bytes: name -> (offset, size, divisor to its unit).
STATUS_EXTRAS: Dict[str, Tuple[int, int, int]] = {
    "target": (0, 2, 1),
    "force_limit": (2, 2, 1),
    "fault": (4, 1, 1),
    "curve": (5, 1, 1),
    "temperature_c": (6, 2, 10),
    "voltage_v": (8, 2, 10),
    "encoder_limit": (10, 2, 1),
    "encoder_rated": (12, 2, 1),
    "clock": (14, 2, 1),
}

# The result codes with their names and texts (the header's ZuResultName and ZuResultText).
OK = 0
TIMEOUT = 250
REFUSED = 251
NULL_ARGUMENT = 252
MALFORMED = 253
SEND_FAILED = 254
BUSY = 255
RESULT_NAMES: Dict[int, str] = {
    0: "ok",
    250: "timeout",
    251: "refused",
    252: "null-argument",
    253: "malformed",
    254: "send-failed",
    255: "busy",
}
RESULT_TEXTS: Dict[int, str] = {
    0: "success",
    250: "no reply within the timeout",
    251: "the device refused the command, or too many other frames passed before its reply",
    252: "an argument is invalid: a required pointer is null or a count is too large",
    253: "the reply was malformed (wrong code or too short)",
    254: "the transport refused to send the frame",
    255: "no free hook slot: too many commands or hooks in flight",
}
UNKNOWN_RESULT_NAME = "unknown"
UNKNOWN_RESULT_TEXT = "unknown result code"
