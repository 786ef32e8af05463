#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Python binding with everything it can use: installs python-can (and pip for the install test;
# the package builds with its own backend, so neither setuptools nor wheel is needed) and runs the
# binding's suites again in the default build, where the README's test command ran them before,
# the python-can suites then skipped.
set -euo pipefail
cd "$(dirname "$0")/../.."

if command -v apt-get >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -qq --no-install-recommends python3-can python3-pip >/dev/null
fi
/usr/bin/python3 -c "import can" || { echo "10-python: python-can is not importable" >&2; exit 1; }

ctest --test-dir build/default -R python --output-on-failure
