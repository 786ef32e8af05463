# SPDX-License-Identifier: Apache-2.0
"""Installing as a user would: the wheel that carries the native libraries into a fresh virtual
environment without an index, the build tree with no variable (its package folder) or one
(ZUGRIPPER_LIB naming the build folder or the library: the companions are found beside it)."""

import glob
import os
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LIBRARY = os.environ.get("ZUGRIPPER_LIB")
WHEELS = os.environ.get("ZUGRIPPER_WHEEL_DIR")
SITE = os.environ.get("ZUGRIPPER_SITE_DIR")

# Loads every library, drives the virtual gripper over the loopback and prints where each came from.
PROBE = """
import os, zugripper
from zugripper import sim, socketcan
with zugripper.VirtualGripper() as device, device.loopback() as bus:
    print(zugripper.Gripper(bus, timeout=1.0).version().replace(" ", "_"))
try:
    zugripper.SocketCanTransport("zuabsent0").close()
except OSError as e:
    assert str(e).startswith("zugripper: cannot open zuabsent0"), e
for cdll in (zugripper.lib, sim.sim_lib(), socketcan.socketcan_lib()):
    print(os.path.dirname(os.path.abspath(cdll._name)))
"""


def run_probe(python, env_changes, path=None):
    """PROBE in python from /tmp, with no ZUGRIPPER_ variable but those given."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZUGRIPPER_") and k != "PYTHONPATH"}
    env.update(env_changes, PYTHONDONTWRITEBYTECODE="1")
    if path:
        env["PYTHONPATH"] = path
    done = subprocess.run([python, "-c", PROBE], env=env, capture_output=True, text=True, cwd=tempfile.gettempdir(),
                          timeout=120)
    return done


class WheelTest(unittest.TestCase):
    @unittest.skipUnless(WHEELS and glob.glob(os.path.join(WHEELS or "", "zugripper-*.whl")),
                         "ZUGRIPPER_WHEEL_DIR (the wheel the build made) is not set")
    def test_the_wheel_installs_into_a_bare_environment_and_runs_with_no_variable(self):
        [wheel] = glob.glob(os.path.join(WHEELS, "zugripper-*.whl"))
        self.assertRegex(os.path.basename(wheel), r"-py3-none-linux_[a-z0-9_]+\.whl$")
        with tempfile.TemporaryDirectory() as work:
            venv = os.path.join(work, "venv")
            made = subprocess.run([sys.executable, "-m", "venv", venv], capture_output=True, text=True, timeout=120)
            if made.returncode != 0:
                self.skipTest("no venv with pip here (Debian: apt-get install python3-venv): " + made.stderr[-200:])
            python = os.path.join(venv, "bin", "python")
            done = subprocess.run([python, "-m", "pip", "install", "--no-index", "--quiet", wheel],
                                  capture_output=True, text=True, timeout=120)
            self.assertEqual(done.returncode, 0, done.stderr)
            done = run_probe(python, {})
            self.assertEqual(done.returncode, 0, done.stderr)
            version, *folders = done.stdout.split()
            self.assertEqual(version, "ZuGripper_FW_3.2.1_virtual")
            package = glob.glob(os.path.join(venv, "lib", "python3*", "site-packages", "zugripper"))
            self.assertEqual(len(package), 1)
            self.assertEqual(folders, package * 3, "a library came from outside the environment")


@unittest.skipUnless(LIBRARY, "ZUGRIPPER_LIB (the built library) is not set")
class BuildTreeTest(unittest.TestCase):
    def test_the_build_tree_needs_one_variable_or_none(self):
        build = os.path.dirname(os.path.abspath(LIBRARY))
        rows = [("the build folder", {"ZUGRIPPER_LIB": build}, SOURCE, build),
                ("the library", {"ZUGRIPPER_LIB": LIBRARY}, SOURCE, build)]
        if SITE:
            rows.append(("no variable, the build's package folder", {}, SITE, os.path.join(SITE, "zugripper")))
        for what, env, path, expected in rows:
            with self.subTest(what):
                done = run_probe(sys.executable, env, path)
                self.assertEqual(done.returncode, 0, done.stderr)
                version, *folders = done.stdout.split()
                self.assertEqual(version, "ZuGripper_FW_3.2.1_virtual")
                self.assertEqual(folders, [expected] * 3)


if __name__ == "__main__":
    unittest.main()
