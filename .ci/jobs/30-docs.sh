#!/usr/bin/env bash
# The API reference: Doxygen over the public header and the guide, every warning an error.
set -euo pipefail
cd "$(dirname "$0")/../.."

if command -v apt-get >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -qq --no-install-recommends doxygen >/dev/null
fi
command -v doxygen >/dev/null || { echo "docs: doxygen is not installed" >&2; exit 1; }

build=${ZU_DOCS_BUILD_DIR:-build/ci-docs}
cmake -S . -B "$build" -G Ninja -DZU_BUILD_TESTS=OFF >/dev/null
# Doxygen prints its warnings and fails the target on the first run that has any.
cmake --build "$build" --target docs
[ -f "$build/docs/html/index.html" ] || { echo "docs: no html/index.html" >&2; exit 1; }
echo "docs: API reference built without warnings ($(ls "$build"/docs/html/*.html | wc -l) pages)"
