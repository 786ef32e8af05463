#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs every benchmark of zugripper_bench once, briefly, from the default preset's build: proves that
# it builds and runs, and that every benchmark takes the path it is named after (a benchmark that
# finds otherwise reports an error, which fails this job). The figures are not judged here.
set -euo pipefail
cd "$(dirname "$0")/../.."

bench=build/default/bench/zugripper_bench
if [ ! -x "$bench" ]; then
  echo "$bench is missing: the default preset builds it when Google Benchmark (libbenchmark-dev) is installed" >&2
  exit 1
fi

out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$bench" --benchmark_min_time=0.01 --benchmark_out="$out" --benchmark_out_format=json
if grep -q '"error_occurred": true' "$out"; then
  echo "benchmarks that reported an error:" >&2
  grep -B8 -A1 '"error_occurred": true' "$out" | grep -E '"(name|error_message)"' >&2
  exit 1
fi
echo "$(grep -c '"run_type": "iteration"' "$out") benchmarks ran"
