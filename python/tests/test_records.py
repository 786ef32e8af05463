# SPDX-License-Identifier: Apache-2.0
"""The ctypes mirrors and prototypes against what the C compiler makes of the headers."""

import ctypes
import json
import os
import re
import subprocess
import unittest

import zugripper
from zugripper import records
from zugripper._library import PROTOTYPES

from . import support

PROBE = os.environ.get("ZUGRIPPER_LAYOUT_PROBE")
HEADER = os.environ.get("ZUGRIPPER_HEADER")


def probe_layouts():
    return json.loads(subprocess.run([PROBE], check=True, capture_output=True, text=True).stdout)


@unittest.skipUnless(PROBE, "ZUGRIPPER_LAYOUT_PROBE (the built layout probe) is not set")
class RecordLayoutTest(unittest.TestCase):
    def assertSameLayout(self, record, c_layout):
        size, offsets = records.layout_of(record)
        self.assertEqual(size, c_layout["size"], record.__name__)
        for field, offset in c_layout["fields"].items():
            self.assertEqual(offsets.get(field), offset, "%s.%s" % (record.__name__, field))

    def test_public_records_match_the_c_layout(self):
        layouts = probe_layouts()
        for record in records.PUBLIC_RECORDS:
            with self.subTest(record=record.__name__):
                self.assertSameLayout(record, layouts[record.__name__])

    def test_status_bit_fields_land_where_the_compiler_puts_them(self):
        status = records.MotionStatus(code=0xCF, statusHigh=0x5, statusLow=0xA)
        word = int.from_bytes(bytes(status)[:2], "little")
        self.assertEqual(word, probe_layouts()["MotionStatusWord"])

    @support.needs_sim
    def test_virtual_gripper_records_match_the_c_layout(self):
        from zugripper import sim
        layouts = probe_layouts()
        for record, name in ((sim.SimConfig, "ZuSimConfig"), (sim.SimFaults, "ZuSimFaults"),
                             (sim.SimState, "ZuSimState")):
            with self.subTest(record=name):
                self.assertSameLayout(record, layouts[name])


class ImportCheckTest(unittest.TestCase):
    def test_a_mirror_that_differs_from_the_c_layout_fails_the_check(self):
        # The check that runs at import must be able to fail: give it a layout the mirror lacks.
        wrong = {records.ForceReport: (18, {"byte0": 0, "readings": 2})}
        with self.assertRaisesRegex(ImportError, "ForceReport"):
            records.check_layouts(wrong)

    def test_packed_records_have_their_words_at_odd_offsets(self):
        command = records.MotionCommand(0x01, 0x1234, 0x5678, 0x9ABC)
        self.assertEqual(bytes(command), bytes([0x01, 0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A]))
        point = records.TouchCalibrationPoint(pointIndex=3, pointWord3=0x0102, pointByte11=0xEE)
        self.assertEqual(bytes(point)[3:5], b"\x02\x01")
        self.assertEqual(bytes(point)[11], 0xEE)


C_TYPES = {"uint8_t": ctypes.c_uint8, "ResultCode": ctypes.c_uint8, "uint16_t": ctypes.c_uint16,
           "uint32_t": ctypes.c_uint32, "int32_t": ctypes.c_int32, "float": ctypes.c_float}


def header_prototypes(text):
    """{name: (result type text, [parameter type texts])} of every ZU_API function in the header."""
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    found = {}
    for m in re.finditer(r"ZU_API\s+([\w\s\*]+?)\s*ZU_CALL\s+(\w+)\s*\(([^)]*)\)\s*;", text):
        params = [p.strip() for p in m.group(3).split(",") if p.strip() and p.strip() != "void"]
        found[m.group(2)] = (m.group(1).strip(), [re.sub(r"\s*\b\w+$", "", p) if "*" not in p.split()[-1] else p
                                                  for p in params])
    return found


def c_type_of(text):
    text = text.replace("const ", "").strip()
    if "*" in text or text.endswith("Fn"):
        return "pointer"
    return C_TYPES.get(text, text)


def ctypes_kind(t):
    if t is None:
        return "void"
    if isinstance(t, type) and issubclass(t, (ctypes._Pointer, ctypes._CFuncPtr)) or t is ctypes.c_char_p:
        return "pointer"
    return t


@unittest.skipUnless(HEADER, "ZUGRIPPER_HEADER (the public header's path) is not set")
class PrototypeTest(unittest.TestCase):
    def test_every_export_of_the_header_is_declared_with_its_argument_types(self):
        with open(HEADER) as f:
            declared = header_prototypes(f.read())
        self.assertEqual(len(declared), 113)
        self.assertEqual(set(declared), set(PROTOTYPES))
        for name, (result, params) in declared.items():
            restype, argtypes = PROTOTYPES[name]
            with self.subTest(export=name):
                self.assertEqual(len(argtypes), len(params))
                self.assertEqual([ctypes_kind(t) for t in argtypes], [c_type_of(p) for p in params])
                self.assertEqual(ctypes_kind(restype), "void" if result == "void" else c_type_of(result))

    def test_the_loaded_library_has_every_export(self):
        self.assertEqual(zugripper.missing_exports, [])
        self.assertIs(zugripper.lib.ZuGripper_GetEncoderNow.restype, ctypes.c_uint8)


class ParserThroughTheRecordsTest(unittest.TestCase):
    def test_the_library_decodes_a_status_frame_into_the_mirror(self):
        frame = records.ServoFrame.make(0x105, bytes([0xCF, 0x5A, 0xFF, 0xFF, 0x34, 0x12, 0, 0x80]) + bytes(range(16)))
        status, source = records.MotionStatus(), ctypes.c_uint16()
        code = zugripper.lib.AsynParse_ZuGripper_MotionControl(ctypes.byref(frame), ctypes.byref(source),
                                                               ctypes.byref(status))
        self.assertEqual(code, 0)
        self.assertEqual(source.value, 0x105)
        decoded = zugripper.MotionStatus.from_c(status)
        self.assertEqual((decoded.code, decoded.status_high, decoded.status_low), (0xCF, 5, 0xA))
        self.assertEqual((decoded.value1, decoded.value2, decoded.value3), (-1, 0x1234, -32768))
        self.assertEqual(decoded.extra, bytes(range(16)))
