#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Python binding with everything it can use: installs python-can, pip and venv (for the
# install tests: the package builds with its own backend, so neither setuptools nor wheel is
# needed) and Debian's mypy, runs mypy --strict over the examples as a step of its own, then the
# binding's suites again in the default build, where the README's test command ran them before
# with the python-can suites and the type check skipped.
set -euo pipefail
cd "$(dirname "$0")/../.."

if command -v apt-get >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -qq --no-install-recommends python3-can python3-pip python3-venv python3-mypy >/dev/null
fi
/usr/bin/python3 -c "import can" || { echo "10-python: python-can is not importable" >&2; exit 1; }

echo "-- mypy --strict over python/examples"
cache=$(mktemp -d)
trap 'rm -rf "$cache"' EXIT
(cd python && /usr/bin/python3 -m mypy --config-file pyproject.toml --cache-dir "$cache")

ctest --test-dir build/default -R python --output-on-failure
