#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# zugripper dashboard in a real browser: Debian's Chromium, headless, driven by Playwright
# (playwright-core from the npm registry, pinned by tests/browser/package-lock.json; it uses the
# system's Chromium and downloads no browser of its own) against `zugripper dashboard --sim`.
# Screenshots of each view and the page's measured figures are kept in build/browser/.
set -euo pipefail
cd "$(dirname "$0")/../.."
start=$(date +%s)

if command -v apt-get >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -qq --no-install-recommends chromium fonts-dejavu-core >/dev/null
  # The machine's own Node.js may bring npm with it; Debian's npm otherwise.
  command -v npm >/dev/null 2>&1 || apt-get install -y -qq --no-install-recommends npm >/dev/null
fi

[ -d build/default ] || cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target zugripper >/dev/null
if ! build/default/cli/zugripper dashboard -h >/dev/null 2>&1; then
  echo "browser job: this build has no dashboard (cpp-httplib and dygraphs: libcpp-httplib-dev libjs-dygraphs)" >&2
  exit 1
fi

cd tests/browser
npm ci --no-audit --no-fund --loglevel=error
ZU_ARTIFACTS=$PWD/../../build/browser ZUGRIPPER_EXE=$PWD/../../build/default/cli/zugripper node --test dashboard.test.mjs
echo "browser job: $(($(date +%s) - start)) s; screenshots in build/browser/"
