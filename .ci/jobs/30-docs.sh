#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The API reference: Doxygen over the public headers and the guide, every warning an error. The docs
# target exists in every build: without Doxygen it fails saying what to install, and once Doxygen
# is there it works without configuring again.
set -euo pipefail
cd "$(dirname "$0")/../.."

if command -v apt-get >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -qq --no-install-recommends doxygen >/dev/null
fi
command -v doxygen >/dev/null || { echo "docs: doxygen is not installed" >&2; exit 1; }

build=${ZU_DOCS_BUILD_DIR:-build/ci-docs}
cmake -S . -B "$build" -G Ninja -DZU_BUILD_TESTS=OFF >/dev/null

# Doxygen out of sight: the target must fail and name the package to install.
rm -rf "$build/docs/html"
cmake=$(command -v cmake)
if out=$(env PATH=/nonexistent "$cmake" --build "$build" --target docs 2>&1); then
  echo "docs: the docs target succeeded without Doxygen" >&2; exit 1
fi
said=$(tr -s ' \n' ' ' <<<"$out")
grep -q 'apt-get install doxygen' <<<"$said" || { echo "$out"; echo "docs: no word on what to install" >&2; exit 1; }

# Doxygen back, no new configure: it prints its warnings and fails the target on any.
cmake --build "$build" --target docs
[ -f "$build/docs/html/index.html" ] || { echo "docs: no html/index.html" >&2; exit 1; }
echo "docs: API reference built without warnings ($(ls "$build"/docs/html/*.html | wc -l) pages)"
