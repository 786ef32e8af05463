# SPDX-License-Identifier: Apache-2.0
"""Builds the wheel that carries the native libraries, with the package's own backend:

    python3 build_backend/make_wheel.py --out DIR LIBRARY... [--find FOLDER NAME]...

copies the package (pyproject.toml, README.md, the backend and zugripper/) into a folder of its
own, puts each LIBRARY into its zugripper/ under its unversioned name (libZuGripperLib.so,
libzugripper_sim_capi.so, libzugripper_socketcan.so: the names the package looks for next to
itself) and builds the wheel there; --find takes the library NAME from wherever it lies below
FOLDER (an install staged with `cmake --install --prefix FOLDER`). Prints the wheel's path. The CMake build runs it (target
python_wheel); `pip install zugripper-*.whl` then needs nothing else on a machine of the platform.
"""

import argparse
import glob
import importlib.util
import os
import re
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def unversioned(path):
    """libZuGripperLib.so.1.1.0 -> libZuGripperLib.so (the package's lookup name)."""
    return re.sub(r"(\.so)(\.\d+)+$", r"\1", os.path.basename(path))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", required=True, help="folder the wheel is written to")
    parser.add_argument("--find", nargs=2, action="append", default=[], metavar=("FOLDER", "NAME"),
                        help="a library to carry, found by name below a folder")
    parser.add_argument("libraries", nargs="*", help="native libraries to carry")
    args = parser.parse_args(argv)
    for folder, name in args.find:
        found = sorted(glob.glob(os.path.join(folder, "**", name), recursive=True))
        if len(found) != 1:
            parser.error("%d files named %s below %s, not one" % (len(found), name, folder))
        args.libraries += found
    if not args.libraries:
        parser.error("no library to carry")
    os.makedirs(args.out, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        tree = os.path.join(work, "python")
        os.makedirs(tree)
        for name in ("pyproject.toml", "README.md"):
            shutil.copy(os.path.join(HERE, name), tree)
        ignore = shutil.ignore_patterns("__pycache__", "*.pyc", "*.so", "*.so.*", "*.dll", "*.dylib")
        for folder in ("build_backend", "zugripper"):
            shutil.copytree(os.path.join(HERE, folder), os.path.join(tree, folder), ignore=ignore)
        for library in args.libraries:
            # The file itself, not a link: a wheel holds no links.
            shutil.copyfile(os.path.realpath(library), os.path.join(tree, "zugripper", unversioned(library)))
        located = importlib.util.spec_from_file_location("zugripper_build_copy",
                                                      os.path.join(tree, "build_backend", "zugripper_build.py"))
        backend = importlib.util.module_from_spec(located)
        located.loader.exec_module(backend)
        for old in os.listdir(args.out):
            if old.startswith("zugripper-") and old.endswith(".whl"):
                os.remove(os.path.join(args.out, old))
        name = backend.build_wheel(args.out)
    print(os.path.join(args.out, name))
    return 0


if __name__ == "__main__":
    sys.exit(main())
