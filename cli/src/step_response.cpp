// SPDX-License-Identifier: Apache-2.0
#include "step_response.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zucli {

namespace {

// The time the response first reaches level (linear between samples), in the step's direction.
std::optional<double> firstReach(const std::vector<StepSample>& s, double level, double direction) {
    for (size_t i = 0; i < s.size(); ++i) {
        if ((s[i].position - level) * direction >= 0) {
            if (i == 0) return s[0].ms;
            const double a = s[i - 1].position, b = s[i].position;
            const double f = b == a ? 1 : (level - a) / (b - a);
            return s[i - 1].ms + std::clamp(f, 0.0, 1.0) * (s[i].ms - s[i - 1].ms);
        }
    }
    return std::nullopt;
}

std::string number(double v, int decimals = 1) {
    char b[32];
    std::snprintf(b, sizeof b, "%.*f", decimals, v);
    return b;
}

// Round steps for an axis: 1, 2 or 5 times a power of ten, about n of them over span.
double niceStep(double span, int n) {
    if (span <= 0) return 1;
    const double raw = span / n, p = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (raw <= m * p) return m * p;
    return 10 * p;
}

}  // namespace

std::optional<double> DeviceClock::msOf(unsigned clock) {
    const auto step = static_cast<int16_t>(static_cast<uint16_t>(clock - last_));
    if (step < 0) return std::nullopt;
    last_ = static_cast<uint16_t>(clock);
    ms_ += step;
    return ms_;
}

std::optional<double> StepClock::msOf(unsigned statusTarget, unsigned clock) {
    if (!clock_) {
        if (targetBefore_ && statusTarget == *targetBefore_ && statusTarget != target_) return std::nullopt;
        clock_.emplace(clock);
    }
    return clock_->msOf(clock);
}

StepFigures analyzeStep(const std::vector<StepSample>& samples, double start, double target, double bandPercent) {
    StepFigures f;
    f.start = start;
    f.target = target;
    const double step = target - start;
    const double direction = step >= 0 ? 1 : -1;
    f.bandCounts = std::max(1.0, std::fabs(step) * bandPercent / 100.0);
    if (samples.empty()) return f;
    f.finalPosition = samples.back().position;
    const auto low = firstReach(samples, start + 0.1 * step, direction);
    const auto high = firstReach(samples, start + 0.9 * step, direction);
    if (low && high) f.riseMs = *high - *low;
    double beyond = 0;
    for (const auto& s : samples) {
        beyond = std::max(beyond, (s.position - target) * direction);
        f.peakCurrent = std::max(f.peakCurrent, std::abs(s.current));
    }
    f.overshootCounts = beyond;
    f.overshootPercent = step == 0 ? 0 : beyond / std::fabs(step) * 100.0;
    // Settled at the first sample after which every sample stays within the band.
    size_t lastOutside = samples.size();
    for (size_t i = samples.size(); i-- > 0;)
        if (std::fabs(samples[i].position - target) > f.bandCounts) {
            lastOutside = i;
            break;
        }
    if (lastOutside == samples.size()) f.settlingMs = samples.front().ms;
    else if (lastOutside + 1 < samples.size()) f.settlingMs = samples[lastOutside + 1].ms;
    return f;
}

std::string stepCsv(const std::vector<StepSample>& samples, double target) {
    std::string out = "ms,position,speed,current,target\n";
    char b[96];
    for (const auto& s : samples) {
        std::snprintf(b, sizeof b, "%.3f,%d,%d,%d,%.0f\n", s.ms, s.position, s.speed, s.current, target);
        out += b;
    }
    return out;
}

std::string stepSvg(const std::vector<StepSample>& samples, const StepFigures& f, const std::string& title) {
    const double W = 900, H = 520, left = 80, right = 80, top = 60, bottom = 60;
    const double pw = W - left - right, ph = H - top - bottom;
    double t1 = samples.empty() ? 1 : std::max(samples.back().ms, 1.0);
    double pmin = std::min(f.start, f.target) - f.bandCounts, pmax = std::max(f.start, f.target) + f.bandCounts;
    double cmin = 0, cmax = 1;
    for (const auto& s : samples) {
        pmin = std::min<double>(pmin, s.position);
        pmax = std::max<double>(pmax, s.position);
        cmin = std::min<double>(cmin, s.current);
        cmax = std::max<double>(cmax, s.current);
    }
    const double pad = (pmax - pmin) * 0.05 + 1;
    pmin -= pad;
    pmax += pad;
    cmax += (cmax - cmin) * 0.05;
    auto x = [&](double ms) { return left + ms / t1 * pw; };
    auto yp = [&](double p) { return top + (pmax - p) / (pmax - pmin) * ph; };
    auto yc = [&](double c) { return top + (cmax - c) / (cmax - cmin) * ph; };
    auto esc = [](const std::string& t) {
        std::string o;
        for (char c : t) {
            if (c == '<') o += "&lt;";
            else if (c == '>') o += "&gt;";
            else if (c == '&') o += "&amp;";
            else o += c;
        }
        return o;
    };
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(W, 0) + "\" height=\"" + number(H, 0) + "\" viewBox=\"0 0 " +
           number(W, 0) + " " + number(H, 0) + "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    out += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    out += "<text x=\"" + number(W / 2, 0) + "\" y=\"24\" text-anchor=\"middle\" font-size=\"15\">" + esc(title) + "</text>\n";
    // Settling band and target.
    out += "<rect x=\"" + number(left) + "\" y=\"" + number(yp(f.target + f.bandCounts)) + "\" width=\"" + number(pw) +
           "\" height=\"" + number(std::max(0.5, yp(f.target - f.bandCounts) - yp(f.target + f.bandCounts))) +
           "\" fill=\"#2a7fff\" fill-opacity=\"0.12\"/>\n";
    out += "<line x1=\"" + number(left) + "\" x2=\"" + number(left + pw) + "\" y1=\"" + number(yp(f.target)) + "\" y2=\"" +
           number(yp(f.target)) + "\" stroke=\"#555\" stroke-dasharray=\"6 4\"/>\n";
    out += "<text x=\"" + number(left + pw - 4) + "\" y=\"" + number(yp(f.target) - 5) + "\" text-anchor=\"end\" fill=\"#555\">target " +
           number(f.target, 0) + "</text>\n";
    // Axes with ticks.
    out += "<rect x=\"" + number(left) + "\" y=\"" + number(top) + "\" width=\"" + number(pw) + "\" height=\"" + number(ph) +
           "\" fill=\"none\" stroke=\"black\"/>\n";
    const double ts = niceStep(t1, 8);
    for (double t = 0; t <= t1 + 1e-9; t += ts)
        out += "<line x1=\"" + number(x(t)) + "\" x2=\"" + number(x(t)) + "\" y1=\"" + number(top + ph) + "\" y2=\"" +
               number(top + ph + 5) + "\" stroke=\"black\"/><text x=\"" + number(x(t)) + "\" y=\"" + number(top + ph + 18) +
               "\" text-anchor=\"middle\">" + number(t, 0) + "</text>\n";
    out += "<text x=\"" + number(left + pw / 2) + "\" y=\"" + number(H - 18) + "\" text-anchor=\"middle\">time (ms)</text>\n";
    const double ps = niceStep(pmax - pmin, 6);
    for (double p = std::ceil(pmin / ps) * ps; p <= pmax; p += ps)
        out += "<text x=\"" + number(left - 6) + "\" y=\"" + number(yp(p) + 4) + "\" text-anchor=\"end\" fill=\"#1f5fbf\">" +
               number(p, 0) + "</text>\n";
    const double cs = niceStep(cmax - cmin, 6);
    for (double c = std::ceil(cmin / cs) * cs; c <= cmax; c += cs)
        out += "<text x=\"" + number(left + pw + 6) + "\" y=\"" + number(yc(c) + 4) + "\" fill=\"#d9730d\">" + number(c, 0) + "</text>\n";
    out += "<text x=\"20\" y=\"" + number(top + ph / 2) + "\" fill=\"#1f5fbf\" transform=\"rotate(-90 20 " + number(top + ph / 2) +
           ")\" text-anchor=\"middle\">position (counts)</text>\n";
    out += "<text x=\"" + number(W - 16) + "\" y=\"" + number(top + ph / 2) + "\" fill=\"#d9730d\" transform=\"rotate(90 " +
           number(W - 16) + " " + number(top + ph / 2) + ")\" text-anchor=\"middle\">current (mA)</text>\n";
    // The two traces.
    std::string pos, cur;
    for (const auto& s : samples) {
        pos += number(x(s.ms), 2) + "," + number(yp(s.position), 2) + " ";
        cur += number(x(s.ms), 2) + "," + number(yc(s.current), 2) + " ";
    }
    out += "<polyline fill=\"none\" stroke=\"#d9730d\" stroke-width=\"1.2\" points=\"" + cur + "\"/>\n";
    out += "<polyline fill=\"none\" stroke=\"#1f5fbf\" stroke-width=\"2\" points=\"" + pos + "\"/>\n";
    out += "<text x=\"" + number(left + pw - 8) + "\" y=\"" + number(top + ph - 26) + "\" text-anchor=\"end\" fill=\"#1f5fbf\">position</text>\n";
    out += "<text x=\"" + number(left + pw - 8) + "\" y=\"" + number(top + ph - 10) + "\" text-anchor=\"end\" fill=\"#d9730d\">current</text>\n";
    out += "</svg>\n";
    return out;
}

}  // namespace zucli
