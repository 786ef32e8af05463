# SPDX-License-Identifier: Apache-2.0
"""The package as users get it: installed with pip from the source tree, without network, and
finding its library through the variable, next to itself, or not at all."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest


def zugripper_version():
    """The package's own version literal, as its build backend reads it."""
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    with open(os.path.join(here, "zugripper", "__init__.py"), encoding="utf-8") as init:
        for line in init:
            if line.startswith("__version__ = "):
                return line.split('"')[1]
    raise AssertionError("zugripper/__init__.py has no __version__")


SOURCE = os.environ.get("ZUGRIPPER_PACKAGE_SOURCE") or os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LIBRARY = os.environ.get("ZUGRIPPER_LIB") and os.path.abspath(os.environ["ZUGRIPPER_LIB"])


def run_python(code, env_changes, path, python=None):
    env = {k: v for k, v in os.environ.items() if k not in ("ZUGRIPPER_LIB", "ZUGRIPPER_SIM_LIB", "PYTHONPATH")}
    env.update(env_changes, PYTHONPATH=path, PYTHONDONTWRITEBYTECODE="1")
    env = {k: v for k, v in env.items() if v}
    return subprocess.run([python or sys.executable, "-c", code], env=env, capture_output=True, text=True,
                          cwd=tempfile.gettempdir())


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


def interpreters():
    """Every interpreter the install is tried with: this one (Debian's python3), any named in
    ZUGRIPPER_TEST_PYTHONS (separated by the path separator), and the python3 found first on PATH
    when it is another one (a pyenv or python.org build, which has pip but not wheel)."""
    found = [sys.executable] + [p for p in os.environ.get("ZUGRIPPER_TEST_PYTHONS", "").split(os.pathsep) if p]
    on_path = shutil.which("python3")
    if on_path:
        found.append(on_path)
    usable, seen = [], set()
    for python in found:
        probe = subprocess.run([python, "-c", "import sys, pip; print(sys.prefix, sys.version_info[:2] >= (3, 8))"],
                               capture_output=True, text=True)
        identity = probe.stdout.strip()
        if probe.returncode == 0 and identity.endswith("True") and identity not in seen:
            seen.add(identity)
            usable.append(python)
    return usable


def source_copy(work, libraries=()):
    """A copy of the package's tree (a build may write into the tree it builds from), with the
    given builds of libZuGripperLib copied into the package."""
    tree = os.path.join(work, "python")
    shutil.copytree(SOURCE, tree, ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info", "*.so*"))
    for library in libraries:  # under the name the package looks for (the build's is versioned)
        shutil.copy(library, os.path.join(tree, "zugripper", "libZuGripperLib.so"))
    return tree


@unittest.skipUnless(LIBRARY, "ZUGRIPPER_LIB (the built library) is not set")
class PipInstallTest(unittest.TestCase):
    def test_pip_installs_from_the_source_tree_offline_with_every_interpreter(self):
        pythons = interpreters()
        self.assertIn(sys.executable, pythons)
        for python in pythons:
            with self.subTest(python=python), tempfile.TemporaryDirectory() as work:
                has_wheel = subprocess.run([python, "-c", "import wheel"], capture_output=True).returncode == 0
                tree = source_copy(work, [LIBRARY])
                target = os.path.join(work, "site")
                # The README's command, into a folder of its own and without an index.
                done = subprocess.run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index",
                                       "--no-deps", "--quiet", "--target", target, tree],
                                      capture_output=True, text=True)
                self.assertEqual(done.returncode, 0, "wheel installed: %s\n%s" % (has_wheel, done.stderr))
                code = ("import zugripper, os; print(os.path.dirname(zugripper.__file__)); "
                        "print(zugripper.lib._name); print(zugripper.library_version())")
                done = run_python(code, {}, target, python)
                self.assertEqual(done.returncode, 0, done.stderr)
                package, library, version = done.stdout.split()
                self.assertEqual(package, os.path.join(target, "zugripper"))
                self.assertEqual(library, os.path.join(package, "libZuGripperLib.so"))
                self.assertEqual(version, "ZuCanServoLib-2026.09.09")
                self.assertTrue(os.path.exists(os.path.join(package, "py.typed")))

    def test_a_wheel_with_native_libraries_carries_the_platform_tag(self):
        import sysconfig
        import zipfile
        platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
        for bundled, tag in (([LIBRARY], "py3-none-" + platform), ([], "py3-none-any")):
            with self.subTest(tag=tag), tempfile.TemporaryDirectory() as work:
                tree = source_copy(work, bundled)
                done = subprocess.run([sys.executable, "-m", "pip", "wheel", "--no-build-isolation", "--no-index",
                                       "--no-deps", "--quiet", "--wheel-dir", work, tree],
                                      capture_output=True, text=True)
                self.assertEqual(done.returncode, 0, done.stderr)
                wheels = [n for n in os.listdir(work) if n.endswith(".whl")]
                self.assertEqual(wheels, ["zugripper-%s-%s.whl" % (zugripper_version(), tag)])
                with zipfile.ZipFile(os.path.join(work, wheels[0])) as wheel:
                    names = wheel.namelist()
                    self.assertIn("zugripper/py.typed", names)
                    self.assertEqual("zugripper/libZuGripperLib.so" in names, bool(bundled))
                    self.assertIn("Root-Is-Purelib: %s" % ("false" if bundled else "true"),
                                  wheel.read("zugripper-%s.dist-info/WHEEL" % zugripper_version()).decode())


BUILD = os.environ.get("ZUGRIPPER_BUILD_DIR")
CMAKE = os.environ.get("ZUGRIPPER_CMAKE")


@unittest.skipUnless(BUILD and CMAKE, "ZUGRIPPER_BUILD_DIR and ZUGRIPPER_CMAKE (the CMake build) are not set")
class CMakeInstallTest(unittest.TestCase):
    def test_the_installed_package_finds_both_installed_libraries_without_a_variable(self):
        # A prefix of its own, /usr as the Debian packages lay it out and /usr/local (both staged
        # with DESTDIR): the library in the library folder, the package and the virtual gripper's
        # library in the folder the interpreter reads for that prefix.
        packages = os.environ["ZUGRIPPER_PYTHON_INSTALL_DIR"]
        rows = [("prefix", packages), ("/usr", packages),
                ("/usr/local", os.environ.get("ZUGRIPPER_PYTHON_LOCAL_INSTALL_DIR", packages))]
        libdir = os.environ.get("ZUGRIPPER_LIBDIR", "lib")
        code = ("import zugripper, zugripper.sim as sim\n"
                "print(zugripper.lib._name, sim.sim_lib()._name)\n"
                "with zugripper.VirtualGripper() as d, d.loopback() as b:\n"
                "    print(zugripper.Gripper(b).version().replace(' ', '_'))\n")
        for prefix, site in rows:
            with self.subTest(prefix=prefix), tempfile.TemporaryDirectory() as work:
                env = {k: v for k, v in os.environ.items() if k != "DESTDIR"}
                if prefix.startswith("/"):
                    env["DESTDIR"] = work
                    root = work + prefix
                else:
                    prefix = root = work
                for component in ("runtime", "python"):
                    done = subprocess.run([CMAKE, "--install", BUILD, "--prefix", prefix, "--component", component],
                                          capture_output=True, text=True, env=env)
                    self.assertEqual(done.returncode, 0, done.stderr)
                package = os.path.join(root, site, "zugripper")
                done = run_python(code, {}, os.path.dirname(package))
                self.assertEqual(done.returncode, 0, done.stderr)
                library, sim_library, version = done.stdout.split()
                self.assertEqual(os.path.dirname(library), os.path.join(root, libdir))
                self.assertEqual(os.path.dirname(sim_library), package)
                self.assertEqual(version, "ZuGripper_FW_3.2.1_virtual")
                self.assertTrue(os.path.exists(os.path.join(package, "py.typed")))
