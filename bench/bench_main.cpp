// SPDX-License-Identifier: Apache-2.0
// zugripper_bench: Google Benchmark's usual command line (--benchmark_filter, --benchmark_format,
// --benchmark_repetitions, ...). ZU_BENCH_CPUS="a,b" picks the two cores.
#include "benches.hpp"
#include "cores.hpp"

#include <benchmark/benchmark.h>

int main(int argc, char** argv) {
    // Every benchmark runs on the command core, the round trips' responder on the other one; the
    // dispatch figures then come from the same core as the round trips'.
    const bool pinned = zubench::pinThisThread(zubench::benchCores().command);
    benchmark::AddCustomContext("zugripper_cores", zubench::describeCores(pinned));

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    zubench::registerDispatch();
    zubench::registerRoundTrips();
    zubench::registerParsers();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
