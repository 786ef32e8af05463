# SPDX-License-Identifier: Apache-2.0
"""The package's own PEP 517 build backend: the standard library only, so that
`pip install --no-build-isolation ./python` works offline with any Python 3 that has pip, with or
without setuptools and wheel.

The wheel holds the zugripper package and whatever native libraries were copied into it
(libZuGripperLib, libzugripper_sim_capi). Without them it is pure Python (py3-none-any) and finds
the libraries installed on the system; with them it is tagged for this machine's platform.
"""

import base64
import csv
import hashlib
import io
import os
import re
import sysconfig
import tarfile
import zipfile

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGE = "zugripper"
NATIVE = re.compile(r"\.(so(\.\d+)*|dll|dylib|pyd)$")


def _project():
    """name, version, description and requires-python from pyproject.toml's [project] table."""
    text = open(os.path.join(HERE, "pyproject.toml"), encoding="utf-8").read()
    table = text.split("[project]", 1)[1].split("\n[", 1)[0]
    values = dict(re.findall(r'^([a-z-]+)\s*=\s*"([^"]*)"', table, re.M))
    if "version" not in values:
        # dynamic = ["version"]: the literal __version__ of the package, read without importing it.
        init = open(os.path.join(HERE, PACKAGE, "__init__.py"), encoding="utf-8").read()
        values["version"] = re.search(r'^__version__ = "([^"]+)"', init, re.M).group(1)
    return values["name"], values["version"], values.get("description", ""), values.get("requires-python", "")


def _package_files():
    """(path in the archive, path on disk) of every file the package installs, sorted."""
    root = os.path.join(HERE, PACKAGE)
    files = []
    for folder, dirs, names in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d != "__pycache__")
        for name in sorted(names):
            if name.endswith((".pyc", ".pyo")):
                continue
            full = os.path.join(folder, name)
            files.append((os.path.relpath(full, HERE).replace(os.sep, "/"), full))
    return files


def _platform_tag():
    return re.sub(r"[^A-Za-z0-9]", "_", sysconfig.get_platform())


def _tag(files):
    native = any(NATIVE.search(arc) for arc, _ in files)
    return ("py3", "none", _platform_tag()) if native else ("py3", "none", "any")


def _metadata():
    name, version, description, requires = _project()
    lines = ["Metadata-Version: 2.1", "Name: " + name, "Version: " + version, "Summary: " + description]
    if requires:
        lines.append("Requires-Python: " + requires)
    lines += ["Provides-Extra: can", 'Requires-Dist: python-can>=4; extra == "can"',
              "Description-Content-Type: text/markdown", ""]
    readme = os.path.join(HERE, "README.md")
    body = open(readme, encoding="utf-8").read() if os.path.exists(readme) else ""
    return "\n".join(lines) + "\n" + body


def _dist_info(version):
    return "%s-%s.dist-info" % (PACKAGE, version)


def _record_line(arc, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return [arc, "sha256=" + digest, str(len(data))]


def _write_wheel(directory, files, extra_top=()):
    _, version, _, _ = _project()
    tag = _tag(files)
    pure = tag[2] == "any"
    dist_info = _dist_info(version)
    name = "%s-%s-%s.whl" % (PACKAGE, version, "-".join(tag))
    wheel_text = "Wheel-Version: 1.0\nGenerator: zugripper_build\nRoot-Is-Purelib: %s\nTag: %s\n" % (
        "true" if pure else "false", "-".join(tag))
    records = []
    with zipfile.ZipFile(os.path.join(directory, name), "w", zipfile.ZIP_DEFLATED) as wheel:
        def add(arc, data, mode=0o644):
            info = zipfile.ZipInfo(arc, date_time=(2020, 1, 1, 0, 0, 0))
            info.external_attr = (0o100000 | mode) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(info, data)
            records.append(_record_line(arc, data))

        for arc, full in files:
            with open(full, "rb") as f:
                add(arc, f.read(), 0o755 if NATIVE.search(arc) else 0o644)
        for arc, data in extra_top:
            add(arc, data)
        add(dist_info + "/METADATA", _metadata().encode())
        add(dist_info + "/WHEEL", wheel_text.encode())
        add(dist_info + "/top_level.txt", (PACKAGE + "\n").encode())
        out = io.StringIO()
        writer = csv.writer(out, lineterminator="\n")
        writer.writerows(records + [[dist_info + "/RECORD", "", ""]])
        info = zipfile.ZipInfo(dist_info + "/RECORD", date_time=(2020, 1, 1, 0, 0, 0))
        info.external_attr = 0o100644 << 16
        wheel.writestr(info, out.getvalue())
    return name


# -- the PEP 517 and PEP 660 hooks


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    _, version, _, _ = _project()
    target = os.path.join(metadata_directory, _dist_info(version))
    os.makedirs(target, exist_ok=True)
    with open(os.path.join(target, "METADATA"), "w", encoding="utf-8") as f:
        f.write(_metadata())
    tag = _tag(_package_files())
    with open(os.path.join(target, "WHEEL"), "w", encoding="utf-8") as f:
        f.write("Wheel-Version: 1.0\nGenerator: zugripper_build\nRoot-Is-Purelib: %s\nTag: %s\n"
                % ("true" if tag[2] == "any" else "false", "-".join(tag)))
    return os.path.basename(target)


prepare_metadata_for_build_editable = prepare_metadata_for_build_wheel


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    return _write_wheel(wheel_directory, _package_files())


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    # A path file puts the source tree on sys.path; the libraries are found as for the tree.
    return _write_wheel(wheel_directory, [], extra_top=[("zugripper_editable.pth", (HERE + "\n").encode())])


def build_sdist(sdist_directory, config_settings=None):
    _, version, _, _ = _project()
    base = "%s-%s" % (PACKAGE, version)
    name = base + ".tar.gz"
    sources = [(arc, full) for arc, full in _package_files() if not NATIVE.search(arc)]
    for extra in ("pyproject.toml", "README.md", "build_backend/zugripper_build.py"):
        sources.append((extra, os.path.join(HERE, extra)))
    with tarfile.open(os.path.join(sdist_directory, name), "w:gz", format=tarfile.PAX_FORMAT) as sdist:
        for arc, full in sources:
            sdist.add(full, arcname=base + "/" + arc, recursive=False)
        info = tarfile.TarInfo(base + "/PKG-INFO")
        data = _metadata().encode()
        info.size = len(data)
        sdist.addfile(info, io.BytesIO(data))
    return name
