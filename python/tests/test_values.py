# SPDX-License-Identifier: Apache-2.0
"""Pythonic results: decoded status beside the raw values, callback errors that reach the
application, and modules that import one way."""

import ast
import logging
import os
import unittest

import zugripper
from zugripper.values import MotionStatus

from . import support

PACKAGE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "zugripper")


class DecodedStatusTest(unittest.TestCase):
    def test_state_flags_and_values_are_named_as_the_tool_shows_them(self):
        extra = bytes([0x40, 0x1F, 0xF4, 0x01, 0x02, 0, 0x2C, 0x01, 0xF0, 0x00]) + bytes(6)
        rows = [
            (0x2, 0x7, ("holding", ("enabled", "homed", "target-reached"))),
            (0x4, 0x9, ("fault", ("enabled", "fault-pending"))),
            (0x0, 0x0, ("idle", ())),
            (0x9, 0x2, ("unknown", ("homed",))),
        ]
        for high, low, (state, flags) in rows:
            with self.subTest(state=state):
                status = MotionStatus(0xCF, high, low, 5000, -120, 310, extra)
                self.assertEqual((status.state, status.flags.names), (state, flags))
                self.assertEqual(status.state, high)
                self.assertEqual(str(status.state), state)
                self.assertEqual((status.position, status.speed, status.current), (5000, -120, 310))
                self.assertEqual((status.target, status.force_limit, status.fault), (8000, 500, 2))
                self.assertEqual((status.temperature_c, status.voltage_v), (30.0, 24.0))
                self.assertEqual(status.decoded()["flags"], list(flags))
        line = str(MotionStatus(0xCF, 2, 7, 5000, 0, 12, bytes(16)))
        self.assertEqual(line.split(), ["holding", "position", "5000", "speed", "0", "current", "12",
                                        "[enabled][homed][reached]"])

    def test_the_enumerations_have_a_member_for_each_state_and_flag_of_the_protocol_table(self):
        from zugripper import _protocol
        from zugripper.values import MotionState, StatusFlag
        self.assertEqual({int(s): s.name.lower() for s in MotionState}, _protocol.MOTION_STATES)
        self.assertEqual([(int(f), f.name.lower().replace("_", "-")) for f in StatusFlag],
                         [(bit, name) for bit, name, _, _ in _protocol.STATUS_FLAGS])

    @support.needs_sim
    def test_a_live_status_decodes_what_the_virtual_gripper_holds(self):
        with support.sim_gripper() as (g, device, _t):
            g.set_motion_enable(True)
            status = g.motion_control(0)
            state = device.state()
            self.assertEqual((status.position, status.speed, status.current), (state["position"], state["speed"],
                                                                               state["current"]))
            self.assertIn("enabled", status.flags)
            self.assertEqual(status.state, zugripper.sim.MOTION_STATES[state["motion"]])


@support.needs_sim
class CallbackErrorTest(unittest.TestCase):
    def test_a_callback_error_is_logged_and_raised_by_the_next_use(self):
        def fail(status):
            raise KeyError("from the callback")
        with support.sim_gripper(update_rate=200) as (g, _d, _t):
            with self.assertLogs("zugripper", logging.ERROR) as logged:
                listener = g.listen_status(fail)
                self.assertTrue(support.wait_for(lambda: listener.errors))
            self.assertIn("KeyError", "\n".join(logged.output))
            with self.assertRaisesRegex(KeyError, "from the callback"):
                listener.get(timeout=1)
            listener.callback = None
            self.assertEqual(listener.get(timeout=1).code, 0xCF)  # reported once, then the items again
            listener.close()


class ImportOrderTest(unittest.TestCase):
    def test_the_package_modules_import_one_way(self):
        graph = {}
        for name in os.listdir(PACKAGE):
            if not name.endswith(".py") or name == "__init__.py":
                continue
            with open(os.path.join(PACKAGE, name)) as source:
                tree = ast.parse(source.read())
            imported = set()
            for node in ast.walk(tree):
                if isinstance(node, ast.ImportFrom) and node.level == 1:
                    imported.update([node.module] if node.module else [a.name for a in node.names])
            graph[name[:-3]] = imported & {n[:-3] for n in os.listdir(PACKAGE) if n.endswith(".py")}

        def reaches(start, goal, seen=()):
            return any(m == goal or (m not in seen and reaches(m, goal, seen + (m,))) for m in graph.get(start, ()))
        cycles = [m for m in graph if reaches(m, m)]
        self.assertEqual(cycles, [])
        self.assertNotIn("gripper", graph["listen"])
        self.assertIn("values", graph["listen"])


if __name__ == "__main__":
    unittest.main()
