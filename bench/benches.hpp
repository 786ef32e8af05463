// SPDX-License-Identifier: Apache-2.0
// Each file registers its benchmarks; main runs them in this order.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace zubench {

void registerDispatch();
void registerRoundTrips();
void registerParsers();

// Adds the fastest repetition to the aggregates (with --benchmark_repetitions): on a shared machine
// the fastest one is the least disturbed.
inline benchmark::internal::Benchmark* withMin(benchmark::internal::Benchmark* b) {
    return b->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

}  // namespace zubench
