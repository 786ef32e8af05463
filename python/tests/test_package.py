"""The package as users get it: installed with pip from the source tree, without network, and
finding its library through the variable, next to itself, or not at all."""

import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ.get("ZUGRIPPER_PACKAGE_SOURCE") or os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LIBRARY = os.environ.get("ZUGRIPPER_LIB") and os.path.abspath(os.environ["ZUGRIPPER_LIB"])
HAVE_PIP = all(importlib.util.find_spec(m) is not None for m in ("pip", "setuptools"))


def run_python(code, env_changes, path):
    env = {k: v for k, v in os.environ.items() if k not in ("ZUGRIPPER_LIB", "PYTHONPATH")}
    env.update(env_changes, PYTHONPATH=path, PYTHONDONTWRITEBYTECODE="1")
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, cwd=tempfile.gettempdir())


@unittest.skipUnless(LIBRARY, "ZUGRIPPER_LIB (the built library) is not set")
class LibraryLookupTest(unittest.TestCase):
    def test_the_variable_names_the_file_or_its_folder(self):
        for given in (LIBRARY, os.path.dirname(LIBRARY)):
            with self.subTest(ZUGRIPPER_LIB=given):
                done = run_python("import zugripper; print(zugripper.library_version())", {"ZUGRIPPER_LIB": given},
                                  SOURCE)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stdout.strip(), "ZuCanServoLib-2026.09.09")

    def test_a_wrong_variable_is_reported_not_passed_over(self):
        done = run_python("import zugripper", {"ZUGRIPPER_LIB": "/nonexistent/libZuGripperLib.so"}, SOURCE)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("ZUGRIPPER_LIB=/nonexistent/libZuGripperLib.so", done.stderr)


@unittest.skipUnless(HAVE_PIP, "pip or setuptools is not installed (Debian: python3-pip, python3-setuptools)")
@unittest.skipUnless(LIBRARY, "ZUGRIPPER_LIB (the built library) is not set")
class PipInstallTest(unittest.TestCase):
    def test_pip_installs_from_the_source_tree_offline_with_the_library_beside_the_package(self):
        with tempfile.TemporaryDirectory() as work:
            # A copy: a build writes its own files into the tree it builds from.
            tree = os.path.join(work, "python")
            shutil.copytree(SOURCE, tree, ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info"))
            shutil.copy(LIBRARY, os.path.join(tree, "zugripper", "libZuGripperLib.so"))
            target = os.path.join(work, "site")
            done = subprocess.run([sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-index",
                                   "--no-deps", "--quiet", "--target", target, tree], capture_output=True, text=True)
            self.assertEqual(done.returncode, 0, done.stderr)
            code = ("import zugripper, os; print(os.path.dirname(zugripper.__file__)); "
                    "print(zugripper.lib._name); print(zugripper.library_version())")
            done = run_python(code, {}, target)
            self.assertEqual(done.returncode, 0, done.stderr)
            package, library, version = done.stdout.split()
            self.assertEqual(package, os.path.join(target, "zugripper"))
            self.assertEqual(library, os.path.join(package, "libZuGripperLib.so"))
            self.assertEqual(version, "ZuCanServoLib-2026.09.09")
