// SPDX-License-Identifier: Apache-2.0
// Times a benchmark in batches of iterations with the steady clock (manual time): only what lies
// between start() and stop() counts, less the cost of reading the clock twice.
//
// The machine is shared, and a thread that another process displaces for a scheduler slice (a few
// ms) would charge that slice to the library. A batch that took more than three times as long per
// iteration as the fastest batch so far is taken to have lost its core: it is credited at the mean of
// the kept batches and counted in the `dropped` counter (the fraction of batches so treated), which
// the results show beside each figure.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace zubench {

class BatchClock {
public:
    using Clock = std::chrono::steady_clock;

    void start() { begin_ = Clock::now(); }

    void stop(benchmark::State& state, int iterations) {
        double seconds = std::max(0.0, std::chrono::duration<double>(Clock::now() - begin_).count() - overhead());
        const double perIteration = seconds / iterations;
        ++batches_;
        if (keptBatches_ >= KeepAtFirst && perIteration > DropFactor * fastest_) {
            ++dropped_;
            seconds = keptSeconds_ / keptIterations_ * iterations;
        } else {
            fastest_ = keptBatches_ == 0 ? perIteration : std::min(fastest_, perIteration);
            ++keptBatches_;
            keptSeconds_ += seconds;
            keptIterations_ += iterations;
        }
        state.SetIterationTime(seconds);
    }

    // Mean seconds per iteration of the kept batches.
    double meanSeconds() const { return keptIterations_ == 0 ? 0.0 : keptSeconds_ / keptIterations_; }

    void report(benchmark::State& state) const {
        state.counters["dropped"] = batches_ == 0 ? 0.0 : static_cast<double>(dropped_) / static_cast<double>(batches_);
    }

private:
    static constexpr double DropFactor = 3.0;
    static constexpr long KeepAtFirst = 8;

    static double overhead() {
        static const double seconds = [] {
            constexpr int Pairs = 20000;
            double total = 0;
            for (int k = 0; k < Pairs; ++k) {
                const auto a = Clock::now();
                const auto b = Clock::now();
                total += std::chrono::duration<double>(b - a).count();
            }
            return total / Pairs;
        }();
        return seconds;
    }

    Clock::time_point begin_{};
    double fastest_ = 0;
    double keptSeconds_ = 0;
    double keptIterations_ = 0;
    long keptBatches_ = 0;
    long batches_ = 0;
    long dropped_ = 0;
};

}  // namespace zubench
