#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Each libFuzzer target for 60 seconds, side by side, from the seed corpus in the repository.
# A finding (crash, leak, timeout, sanitizer report) fails the job; once fixed, its input goes into
# fuzz/corpus/<target>/ as a regression seed.
set -euo pipefail
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzz_receive fuzz_parsers fuzz_exchanges fuzz_candump
work=$(mktemp -d)
pids=()
for target in receive parsers exchanges candump; do
  mkdir -p "$work/$target"
  ( cd "$work" && "$OLDPWD/build/fuzz/fuzz/fuzz_$target" -max_total_time=60 -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 "$work/$target" "$OLDPWD/fuzz/corpus/$target" >"$work/$target.log" 2>&1 ) &
  pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then status=1; fi
done
for target in receive parsers exchanges candump; do
  echo "-- fuzz_$target: $(grep -E 'stat::number_of_executed_units' "$work/$target.log" | awk '{print $2}') executions"
  if [ $status -ne 0 ]; then tail -n 40 "$work/$target.log"; fi
done
exit $status
