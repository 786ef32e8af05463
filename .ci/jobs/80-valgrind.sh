#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The whole test suite under valgrind memcheck: no leak, no invalid access. The two busy-polling
# concurrency runs (stress and soak) are left to the sanitizers: valgrind runs one thread at a time.
set -euo pipefail
status=0
for test in build/default/tests/*_test; do
  [ -x "$test" ] || continue
  if ! valgrind --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect \
        --fair-sched=yes "$test" --gtest_filter='-Stress.*' --gtest_brief=1 >"$test.valgrind.log" 2>&1; then
    echo "valgrind: $(basename "$test") failed"; tail -n 60 "$test.valgrind.log"; status=1
  else
    echo "valgrind: $(basename "$test") clean"
  fi
done
exit $status
