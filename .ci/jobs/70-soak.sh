#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A million transactions against a faulty device under each sanitizer, then the whole generation
# laps of the slot tables. The soak picks as many
# command threads as fit beside its receive thread on the cores it may use, and fails when fewer
# than half of the calls the device answered in time succeeded. The sanitizer builds were made by
# the workflows that ran before the jobs.
set -euo pipefail
echo "-- ThreadSanitizer"
TSAN_OPTIONS=halt_on_error=1 build/tsan/tests/zugripper_soak --transactions 1000000 --seed 11
echo "-- AddressSanitizer, stack use after return"
ASAN_OPTIONS=detect_stack_use_after_return=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1 \
  build/asan/tests/zugripper_soak --transactions 1000000 --seed 12
echo "-- Whole generation laps of the hook and listen tables (label long)"
ZU_LONG_TESTS=1 ctest --test-dir build/default -L long --output-on-failure
ZU_LONG_TESTS=1 TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build/tsan -L long --output-on-failure
