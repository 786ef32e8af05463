// SPDX-License-Identifier: Apache-2.0
// The figures of everything decoded: frames per identifier, bus load, round trips, what went wrong.
#include "bus_decoder.hpp"

#include <algorithm>

namespace zucli {

namespace {
// Upper bounds of the round-trip histogram's bins; one more bin holds the rest.
constexpr double kHistogramMs[] = {0.5, 1, 2, 5, 10, 20, 50, 100};
}  // namespace

// Computes the figures from the counters and lists that feed and finish have filled, changing
// nothing, so it can be called at any point. The time span runs from the first frame to the last;
// with no frame or a single one it is 0, and the rates and the bus load are left out instead of
// dividing by it.
Value BusDecoder::stats() const {
    const double seconds = first_ < 0 ? 0 : static_cast<double>(last_ - first_) / 1e6;
    Value v = Value::object();
    v.set("frames", static_cast<unsigned long long>(frames_)).set("seconds", seconds);
    Value ids = Value::array();
    for (const auto& [key, n] : perId_) {
        Value one = Value::object();
        one.set("id", idText(key & ~zu::wire::kExtendedFlag, (key & zu::wire::kExtendedFlag) != 0)).set("frames", static_cast<unsigned long long>(n));
        if (seconds > 0) one.set("per_second", static_cast<double>(n) / seconds);
        ids.push(one);
    }
    v.set("identifiers", ids);
    // Frames that occupy the bus for 0.2 s within a span of 2 s give 10 percent.
    if (seconds > 0) v.set("bus_load_percent", busSeconds_ / seconds * 100.0);
    v.set("bitrate", static_cast<unsigned long long>(options_.bitrate)).set("dbitrate", static_cast<unsigned long long>(options_.dbitrate));
    Value rt = Value::object();
    std::vector<double> sorted = roundTrips_;
    std::sort(sorted.begin(), sorted.end());
    rt.set("count", static_cast<unsigned long long>(sorted.size()));
    if (!sorted.empty()) {
        // With an even count the median is the upper of the two middle values: the third of four.
        rt.set("min_ms", sorted.front()).set("median_ms", sorted[sorted.size() / 2]).set("max_ms", sorted.back());
        Value histogram = Value::array();
        // k runs on from bin to bin, which works because the times are sorted, and so each is
        // counted once. Times of 0.4, 0.7 and 3 ms give 1 below 0.5, 1 below 1, 0 below 2 and 1
        // below 5; a time equal to a bound goes into the next bin.
        size_t k = 0;
        for (double bound : kHistogramMs) {
            size_t n = 0;
            while (k < sorted.size() && sorted[k] < bound) ++k, ++n;
            Value bin = Value::object();
            bin.set("below_ms", bound).set("count", static_cast<unsigned long long>(n));
            histogram.push(bin);
        }
        Value rest = Value::object();
        // An empty bound marks the open last bin, which takes what is left from 100 ms up.
        rest.set("below_ms", Value()).set("count", static_cast<unsigned long long>(sorted.size() - k));
        histogram.push(rest);
        rt.set("histogram", histogram);
    }
    v.set("round_trip", rt)
        .set("requests", static_cast<unsigned long long>(requests_))
        .set("replies", static_cast<unsigned long long>(replies_))
        .set("unanswered", static_cast<unsigned long long>(unanswered_))
        .set("late_replies", static_cast<unsigned long long>(late_))
        .set("unasked_replies", static_cast<unsigned long long>(unasked_))
        .set("periodic", static_cast<unsigned long long>(periodic_))
        .set("refusals", static_cast<unsigned long long>(refused_))
        .set("retries", static_cast<unsigned long long>(retries_))
        .set("unknown_codes", static_cast<unsigned long long>(unknown_))
        .set("other_nodes", static_cast<unsigned long long>(foreign_));
    return v;
}

}  // namespace zucli
