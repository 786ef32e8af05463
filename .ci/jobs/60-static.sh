#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# clang-tidy (configuration in .clang-tidy) and cppcheck over the library's sources.
set -euo pipefail
apt-get install -y -qq --no-install-recommends clang-tidy-14 cppcheck >/dev/null 2>&1 || true
tidy=$(command -v clang-tidy-14 || command -v clang-tidy)
cmake -S . -B build/static -G Ninja -DZU_BUILD_TESTS=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
files=$(find src -name '*.cpp' | sort)
echo "-- clang-tidy"
"$tidy" -p build/static --quiet $files
echo "-- cppcheck"
cppcheck --std=c++20 --language=c++ --enable=warning,performance,portability --inline-suppr --error-exitcode=1 \
  --suppress=missingIncludeSystem -I include -I src --quiet $files
