# SPDX-License-Identifier: Apache-2.0
"""The examples run against the virtual gripper, each in an interpreter of its own, and are clean
under mypy --strict (where mypy is installed: Debian's python3-mypy)."""

import os
import subprocess
import sys
import tempfile
import unittest

from . import support

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXAMPLES = os.path.join(HERE, "examples")


@support.needs_sim
class ExampleTest(unittest.TestCase):
    def test_every_example_runs_against_the_virtual_gripper(self):
        # (example, arguments, words its output must hold)
        rows = [("move_and_report.py", [], "moved:    idle     position   8000"),
                ("watch_status.py", ["--count", "5"], "last: moving"),
                ("maintenance.py", [], "upgrade: 3000 bytes in"),
                ("several_grippers.py", [], "device 7 closed at 7000")]
        self.assertEqual(sorted(r[0] for r in rows), sorted(n for n in os.listdir(EXAMPLES) if n.endswith(".py")))
        env = dict(os.environ, PYTHONPATH=os.pathsep.join([HERE, os.environ.get("PYTHONPATH", "")]))
        for example, arguments, words in rows:
            with self.subTest(example):
                done = subprocess.run([sys.executable, os.path.join(EXAMPLES, example)] + arguments, env=env,
                                      cwd=EXAMPLES, capture_output=True, text=True, timeout=60)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertIn(words, done.stdout)


class TypeCheckTest(unittest.TestCase):
    def test_the_examples_are_clean_under_mypy_strict(self):
        if subprocess.run([sys.executable, "-c", "import mypy"], capture_output=True).returncode != 0:
            self.skipTest("mypy is not installed (Debian: apt-get install python3-mypy)")
        with tempfile.TemporaryDirectory() as cache:
            done = subprocess.run([sys.executable, "-m", "mypy", "--config-file", os.path.join(HERE, "pyproject.toml"),
                                   "--cache-dir", cache], cwd=HERE, capture_output=True, text=True, timeout=240)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("Success: no issues found in 4 source files", done.stdout)


if __name__ == "__main__":
    unittest.main()
