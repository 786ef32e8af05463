// SPDX-License-Identifier: Apache-2.0
#include "step_response.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zucli {

namespace {

// The time the response first reaches level (linear between samples), in the step's direction.
std::optional<double> firstReach(const std::vector<StepSample>& s, double level, double direction) {
    // Multiplying by direction turns the comparison round for a falling step, so one test serves
    // both ways. With level 100 and samples of 80 at 10 ms and 120 at 20 ms, the fraction is 0.5
    // and the result 15 ms.
    for (size_t i = 0; i < s.size(); ++i) {
        if ((s[i].position - level) * direction >= 0) {
            // A first sample already at the level has no predecessor to interpolate from, so its
            // own time is the answer.
            if (i == 0) return s[0].ms;
            const double a = s[i - 1].position, b = s[i].position;
            const double f = b == a ? 1 : (level - a) / (b - a);
            return s[i - 1].ms + std::clamp(f, 0.0, 1.0) * (s[i].ms - s[i - 1].ms);
        }
    }
    return std::nullopt;
}

// The digits after the point are passed as an argument for the '*' in the format. The text is cut
// at 31 characters, which matters only for very large values.
std::string number(double v, int decimals = 1) {
    char b[32];
    std::snprintf(b, sizeof b, "%.*f", decimals, v);
    return b;
}

}  // namespace

// Turns the device's wrapping 16-bit clock into a running time by adding up differences. The
// subtraction is taken modulo 65536 and read as signed: from 65530 to 4 is a step of 10, not a
// jump back. Two accepted clocks must therefore lie less than 32768 apart, or the newer one looks
// older.
std::optional<double> DeviceClock::msOf(unsigned clock) {
    const auto step = static_cast<int16_t>(static_cast<uint16_t>(clock - last_));
    // An older clock is refused before any state changes: after 100, a 95 gives -5 and no time,
    // and the next sample is still measured from 100. An equal clock passes with a step of zero.
    if (step < 0) return std::nullopt;
    last_ = static_cast<uint16_t>(clock);
    ms_ += step;
    return ms_;
}

// Holds the time back until a status shows that the move was taken up. A status still carrying the
// earlier target is dropped, but only if that target differs from the new one; when they are
// equal, or no earlier target is known, the first status starts the clock.
std::optional<double> StepClock::msOf(unsigned statusTarget, unsigned clock) {
    if (!clock_) {
        if (targetBefore_ && statusTarget == *targetBefore_ && statusTarget != target_) return std::nullopt;
        // From here on the target is no longer looked at: once clock_ exists, a status is judged
        // by its clock value alone.
        clock_.emplace(clock);
    }
    return clock_->msOf(clock);
}

// Works in the step's own direction throughout, so a falling step gives positive overshoot and the
// same figures as its mirror image. The samples must be in time order, since both the crossings
// and the settling search depend on it.
StepFigures analyzeStep(const std::vector<StepSample>& samples, double start, double target, double bandPercent) {
    StepFigures f;
    f.start = start;
    f.target = target;
    const double step = target - start;
    const double direction = step >= 0 ? 1 : -1;
    // The band is a share of the step's size but at least one count, so that a tiny step can still
    // settle: 2 % of 8000 counts is 160, while 2 % of 20 would be 0.4 and becomes 1.
    f.bandCounts = std::max(1.0, std::fabs(step) * bandPercent / 100.0);
    // Without samples only start, target and the band in counts are filled in; front() and back()
    // further down need at least one sample.
    if (samples.empty()) return f;
    f.finalPosition = samples.back().position;
    f.bandPercent = bandPercent;
    // The levels are fractions of the commanded step, not of the distance actually travelled: from
    // 1000 to 9000 they are 1800 and 8200. A move that stalls at 8000 has a low time but no high
    // time, and so no rise time.
    f.lowMs = firstReach(samples, start + 0.1 * step, direction);
    f.highMs = firstReach(samples, start + 0.9 * step, direction);
    if (f.lowMs && f.highMs) f.riseMs = *f.highMs - *f.lowMs;
    double beyond = 0;
    for (const auto& s : samples) {
        // Since beyond starts at zero and the comparison is strict, peakMs stays empty unless the
        // target is passed, and of equal peaks the earliest is kept. Callers use an empty peakMs
        // as the sign of no overshoot.
        if ((s.position - target) * direction > beyond) {
            beyond = (s.position - target) * direction;
            f.peakMs = s.ms;
            f.peakPosition = s.position;
        }
        // Compared by magnitude, so braking or a falling step with negative current counts too;
        // the sign is not kept.
        f.peakCurrent = std::max(f.peakCurrent, std::abs(s.current));
    }
    f.overshootCounts = beyond;
    // A move to the position it started from has no size to take a percentage of, so the division
    // is avoided and 0 reported.
    f.overshootPercent = step == 0 ? 0 : beyond / std::fabs(step) * 100.0;
    // Settled at the first sample after which every sample stays within the band.
    size_t lastOutside = samples.size();
    // Searching from the end finds the last excursion directly, so an early pass through the band
    // during overshoot does not count as settled. The test decrements i after comparing, which
    // keeps the unsigned index from running below zero inside the loop.
    for (size_t i = samples.size(); i-- > 0;)
        if (std::fabs(samples[i].position - target) > f.bandCounts) {
            lastOutside = i;
            break;
        }
    // lastOutside still equal to the size means no sample was outside, so the response is settled
    // from the first one. If the very last sample is outside, neither branch applies and
    // settlingMs stays empty. With five samples and index 2 the last outside, the time is that of
    // index 3.
    if (lastOutside == samples.size()) f.settlingMs = samples.front().ms;
    else if (lastOutside + 1 < samples.size()) f.settlingMs = samples[lastOutside + 1].ms;
    return f;
}

std::vector<std::string> stepSummary(const StepFigures& f) {
    std::vector<std::string> lines;
    // The dash stands in for a time that was never reached, so the optional is not dereferenced
    // when empty.
    auto ms = [](const std::optional<double>& v) { return v ? number(*v) + " ms" : std::string("-"); };
    if (f.riseMs)
        lines.push_back("rise time: " + ms(f.riseMs) + " (10 % at " + ms(f.lowMs) + ", 90 % at " + ms(f.highMs) + ")");
    else
        lines.push_back("rise time: not reached (the step did not pass 90 %)");
    // The peak is mentioned only when there was one; otherwise peakPosition has not been set by
    // the analysis.
    lines.push_back("overshoot: " + number(f.overshootPercent) + " % (" + number(f.overshootCounts, 0) + " counts" +
                    (f.peakMs ? ", peak " + number(f.peakPosition, 0) + " at " + ms(f.peakMs) : std::string()) + ")");
    lines.push_back("settling time: " + (f.settlingMs ? ms(f.settlingMs) : std::string("not settled within the time given")) +
                    " (band +/- " + number(f.bandCounts, 0) + " counts, " + number(f.bandPercent, 0) + " % of the step)");
    lines.push_back("final position: " + number(f.finalPosition, 0) + " counts (target " + number(f.target, 0) + ")");
    lines.push_back("peak current: " + std::to_string(f.peakCurrent) + " mA");
    return lines;
}

// Header lines go first as '#' comments, ahead of the column names, and must not contain line
// breaks because only their start is marked. The target is repeated in every row so that it can be
// plotted as a column of its own.
std::string stepCsv(const std::vector<StepSample>& samples, double target, const std::vector<std::string>& header) {
    std::string out;
    for (const auto& line : header) out += "# " + line + "\n";
    out += "ms,position,speed,current,target\n";
    char b[96];
    for (const auto& s : samples) {
        std::snprintf(b, sizeof b, "%.3f,%d,%d,%d,%.0f\n", s.ms, s.position, s.speed, s.current, target);
        out += b;
    }
    return out;
}

namespace {

// An axis over [lo, hi] widened to round ticks: 1, 2, 2.5 or 5 times a power of ten, about n of
// them; lo and hi become multiples of the step.
struct Axis {
    double lo, hi, step;
    Axis(double from, double to, int n) {
        // An empty or reversed range is widened to one unit; otherwise the logarithm below would
        // get zero or a negative number.
        if (to <= from) to = from + 1;
        // p is the power of ten at or below the raw tick distance. For 0 to 1234 with n = 10 the
        // raw distance is 123.4 and p is 100; the first multiple that covers it is 2, so the step
        // is 200 and the axis ends at 1400.
        const double raw = (to - from) / n, p = std::pow(10.0, std::floor(std::log10(raw)));
        // Starting value for the case where rounding leaves raw just above 10 * p and no candidate
        // in the loop matches.
        step = 10 * p;
        for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
            if (raw <= m * p) {
                step = m * p;
                break;
            }
        // The small tolerance keeps an end that already lies on a multiple, apart from rounding
        // error, from being pushed out by a whole extra step.
        lo = std::floor(from / step + 1e-9) * step;
        hi = std::ceil(to / step - 1e-9) * step;
    }
    std::vector<double> ticks() const {
        std::vector<double> t;
        // The slack in the loop condition keeps the last tick despite accumulated rounding. Values
        // next to zero are replaced by zero, which would otherwise be labelled "-0".
        for (double v = lo; v <= hi + step * 1e-6; v += step) t.push_back(std::fabs(v) < step * 1e-6 ? 0 : v);
        return t;
    }
    std::string label(double v) const { return number(v, step < 1 ? (step < 0.1 ? 2 : 1) : 0); }
};

// The value a trace is held at for a stretch (at least 3 samples and a 50th of them running): a
// limit it ran into. Nothing for a trace that only touches its extreme.
std::optional<int> heldAt(const std::vector<StepSample>& s, int StepSample::*field) {
    // Looks for the longest unbroken run of samples exactly equal to the trace's highest or lowest
    // value; one differing sample ends a run.
    if (s.empty()) return std::nullopt;
    int hi = s[0].*field, lo = hi;
    for (const auto& x : s) {
        hi = std::max(hi, x.*field);
        lo = std::min(lo, x.*field);
    }
    // The required run grows with the recording: 1000 samples need 20 in a row, while anything
    // below 200 needs 3.
    const size_t needed = std::max<size_t>(3, s.size() / 50);
    // The high extreme is tried first and wins if both are held. Zero is passed over because a
    // trace resting at zero, as at standstill, has not run into a limit.
    for (int extreme : {hi, lo}) {
        if (extreme == 0) continue;
        size_t run = 0, best = 0;
        for (const auto& x : s) {
            run = x.*field == extreme ? run + 1 : 0;
            best = std::max(best, run);
        }
        if (best >= needed) return extreme;
    }
    return std::nullopt;
}

// Replaces the characters that XML would read as markup. It works one character at a time on the
// input, so the ampersands it inserts are not escaped again.
std::string esc(const std::string& t) {
    std::string o;
    for (char c : t) {
        if (c == '<') o += "&lt;";
        else if (c == '>') o += "&gt;";
        else if (c == '&') o += "&amp;";
        else if (c == '"') o += "&quot;";
        else o += c;
    }
    return o;
}

std::string n1(double v) { return number(v, 1); }

}  // namespace

// Draws in layers, since SVG paints later elements over earlier ones: grid and band first, then
// axes, traces, marks and legend. The figures must come from the same samples, or the marks will
// not lie on the traces.
std::string stepSvg(const std::vector<StepSample>& samples, const StepFigures& f, const std::string& title, const PlotOptions& options) {
    const char* kPosition = "#1f5fbf";
    const char* kCurrent = "#d9730d";
    const char* kSpeed = "#2e8b57";
    // The speed axis takes 70 more units on the right, while the picture grows by only 60, so the
    // plot area shrinks from 780 to 770 units wide. The bottom margin holds the time labels and
    // the legend.
    const double W = options.speed ? 1000 : 940, H = 600, left = 80, right = options.speed ? 150 : 80, top = 56, bottom = 100;
    const double pw = W - left - right, ph = H - top - bottom;

    // The ranges start from the step and its band, so the target and band stay inside the frame
    // even if the response never gets there. Current and speed ranges always include zero, and the
    // nonzero maxima keep an empty recording drawable.
    double tmax = 1, pmin = std::min(f.start, f.target) - f.bandCounts, pmax = std::max(f.start, f.target) + f.bandCounts;
    double cmin = 0, cmax = 1, smin = 0, smax = 1;
    for (const auto& s : samples) {
        tmax = std::max(tmax, s.ms);
        pmin = std::min<double>(pmin, s.position);
        pmax = std::max<double>(pmax, s.position);
        cmin = std::min<double>(cmin, s.current);
        cmax = std::max<double>(cmax, s.current);
        smin = std::min<double>(smin, s.speed);
        smax = std::max<double>(smax, s.speed);
    }
    // Room above and below every trace, so that none runs along the frame.
    auto padded = [](double lo, double hi, int n) {
        // The extra 1 gives even a flat trace some height: 0 to 0 becomes -1 to 1, and 0 to 100
        // becomes -9 to 109 before rounding to ticks.
        const double pad = (hi - lo) * 0.08 + 1;
        return Axis(lo - pad, hi + pad, n);
    };
    const Axis at(0, tmax, 10);
    const Axis ap = padded(pmin, pmax, 8);
    const Axis ac = padded(cmin, cmax, 8);
    const Axis as = padded(smin, smax, 8);
    auto x = [&](double ms) { return left + (ms - at.lo) / (at.hi - at.lo) * pw; };
    // SVG's y grows downwards, so the axis maximum maps to top and the minimum to top + ph. Each
    // quantity passes its own axis, which lets three scales share one frame.
    auto y = [&](const Axis& a, double v) { return top + (a.hi - v) / (a.hi - a.lo) * ph; };
    auto line = [](double x1, double y1, double x2, double y2, const std::string& style) {
        return "<line x1=\"" + n1(x1) + "\" y1=\"" + n1(y1) + "\" x2=\"" + n1(x2) + "\" y2=\"" + n1(y2) + "\" " + style + "/>\n";
    };
    // Only the body is escaped; style is inserted as it stands because it consists of attributes
    // with their own quotes.
    auto text = [](double tx, double ty, const std::string& body, const std::string& style) {
        return "<text x=\"" + n1(tx) + "\" y=\"" + n1(ty) + "\" " + style + ">" + esc(body) + "</text>\n";
    };

    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(W, 0) + "\" height=\"" + number(H, 0) + "\" viewBox=\"0 0 " +
           number(W, 0) + " " + number(H, 0) + "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    out += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    out += text(W / 2, 28, title, "text-anchor=\"middle\" font-size=\"15\"");

    // Grid at the ticks of time and position.
    out += "<g id=\"grid\" stroke=\"#e3e3e3\" stroke-width=\"1\">\n";
    for (double t : at.ticks()) out += line(x(t), top, x(t), top + ph, "");
    for (double p : ap.ticks()) out += line(left, y(ap, p), left + pw, y(ap, p), "");
    out += "</g>\n";

    // Settling band and target.
    const double bandTop = y(ap, f.target + f.bandCounts), bandBottom = y(ap, f.target - f.bandCounts);
    // The upper edge has the smaller y, so the height is bottom minus top; the minimum of 0.5
    // keeps a very narrow band visible on a long step.
    out += "<rect id=\"band\" x=\"" + n1(left) + "\" y=\"" + n1(bandTop) + "\" width=\"" + n1(pw) + "\" height=\"" +
           n1(std::max(0.5, bandBottom - bandTop)) + "\" fill=\"" + kPosition + "\" fill-opacity=\"0.12\"/>\n";
    out += line(left, y(ap, f.target), left + pw, y(ap, f.target), "id=\"target\" stroke=\"#555\" stroke-dasharray=\"6 4\"");

    // Frame, ticks and their labels.
    out += "<g id=\"axes\">\n";
    out += "<rect x=\"" + n1(left) + "\" y=\"" + n1(top) + "\" width=\"" + n1(pw) + "\" height=\"" + n1(ph) +
           "\" fill=\"none\" stroke=\"black\"/>\n";
    for (double t : at.ticks())
        out += line(x(t), top + ph, x(t), top + ph + 5, "stroke=\"black\"") +
               text(x(t), top + ph + 18, at.label(t), "class=\"tick\" data-axis=\"time\" text-anchor=\"middle\"");
    out += text(left + pw / 2, top + ph + 38, "time since the move was sent (ms)", "text-anchor=\"middle\"");
    for (double p : ap.ticks())
        out += line(left - 5, y(ap, p), left, y(ap, p), "stroke=\"black\"") +
               text(left - 8, y(ap, p) + 4, ap.label(p), std::string("class=\"tick\" data-axis=\"position\" text-anchor=\"end\" fill=\"") + kPosition + "\"");
    for (double c : ac.ticks())
        out += line(left + pw, y(ac, c), left + pw + 5, y(ac, c), "stroke=\"black\"") +
               text(left + pw + 8, y(ac, c) + 4, ac.label(c), std::string("class=\"tick\" data-axis=\"current\" fill=\"") + kCurrent + "\"");
    out += text(22, top + ph / 2, "position (counts)",
                std::string("fill=\"") + kPosition + "\" text-anchor=\"middle\" transform=\"rotate(-90 22 " + n1(top + ph / 2) + ")\"");
    // The rotation centre repeats the text's own x and y, so the title turns in place; changing
    // one without the other would move it elsewhere in the picture.
    const double cx = left + pw + 58;
    out += text(cx, top + ph / 2, "current (mA)",
                std::string("fill=\"") + kCurrent + "\" text-anchor=\"middle\" transform=\"rotate(90 " + n1(cx) + " " + n1(top + ph / 2) + ")\"");
    if (options.speed) {
        // The speed axis stands 72 units right of the frame, just past the current title at 58.
        // With speed shown, the frame ends at 850, the title is at 908, this axis at 922 and its
        // own title at 988.
        const double sx = left + pw + 72;
        out += line(sx, top, sx, top + ph, std::string("stroke=\"") + kSpeed + "\"");
        for (double v : as.ticks())
            out += line(sx, y(as, v), sx + 5, y(as, v), std::string("stroke=\"") + kSpeed + "\"") +
                   text(sx + 8, y(as, v) + 4, as.label(v), std::string("class=\"tick\" data-axis=\"speed\" fill=\"") + kSpeed + "\"");
        out += text(W - 12, top + ph / 2, "speed (counts/s)",
                    std::string("fill=\"") + kSpeed + "\" text-anchor=\"middle\" transform=\"rotate(90 " + n1(W - 12) + " " + n1(top + ph / 2) + ")\"");
    }
    out += "</g>\n";

    // The traces, and the limit a trace runs at where it saturates.
    // A position held at the target is the step's end, not a limit: only current and speed have one.
    auto trace = [&](const char* id, const Axis& a, int StepSample::*field, const char* colour, const char* width, const char* unit) {
        const bool limited = unit != nullptr;
        std::string points;
        for (const auto& s : samples) points += number(x(s.ms), 2) + "," + number(y(a, s.*field), 2) + " ";
        std::string o = "<polyline id=\"" + std::string(id) + "\" fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"" + width +
                        "\" stroke-linejoin=\"round\" points=\"" + points + "\"/>\n";
        if (const auto limit = limited ? heldAt(samples, field) : std::nullopt) {
            const double ly = y(a, *limit);
            o += line(left, ly, left + pw, ly,
                      "class=\"limit\" data-trace=\"" + std::string(id) + "\" stroke=\"" + colour + "\" stroke-dasharray=\"2 3\"");
            // The label goes above the line for a positive limit and below it for a negative one,
            // towards the outer side of the trace.
            o += text(left + pw - 6, ly + (*limit > 0 ? -5 : 14), std::string(id) + " limit " + std::to_string(*limit) + unit,
                      "class=\"limit-label\" text-anchor=\"end\" fill=\"" + std::string(colour) + "\"");
        }
        return o;
    };
    out += trace("current", ac, &StepSample::current, kCurrent, "1.2", " mA");
    if (options.speed) out += trace("speed", as, &StepSample::speed, kSpeed, "1.2", " counts/s");
    // Drawn last and thicker, so the position stays on top where the traces cross.
    out += trace("position", ap, &StepSample::position, kPosition, "2", nullptr);

    // Marks: the 10 % and 90 % crossings, the peak, the settling instant.
    out += "<g id=\"marks\" font-size=\"11\">\n";
    const double step = f.target - f.start;
    auto dot = [&](const char* mark, double ms, double position, const std::string& label, double dy) {
        const double mx = x(ms), my = y(ap, position);
        return "<circle data-mark=\"" + std::string(mark) + "\" cx=\"" + n1(mx) + "\" cy=\"" + n1(my) +
               "\" r=\"4\" fill=\"white\" stroke=\"black\" stroke-width=\"1.5\"/>\n" +
               text(mx + 7, my + dy, label, "data-label=\"" + std::string(mark) + "\"");
    };
    const double down = step >= 0 ? 4 : -6;  // labels on the side away from the rising trace
    // Both crossing dots sit at the computed level, not at a sample's position, to match the
    // interpolated times; they can therefore lie between two recorded points.
    if (f.lowMs) out += dot("rise-10", *f.lowMs, f.start + 0.1 * step, "10 % at " + n1(*f.lowMs) + " ms", down + 10);
    if (f.highMs) out += dot("rise-90", *f.highMs, f.start + 0.9 * step, "90 % at " + n1(*f.highMs) + " ms", down + 10);
    // The label is placed beyond the peak: above it for a rising step, below it for a falling one.
    if (f.peakMs)
        out += dot("peak", *f.peakMs, f.peakPosition,
                   "peak " + number(f.peakPosition, 0) + " (+" + n1(f.overshootPercent) + " %) at " + n1(*f.peakMs) + " ms",
                   step >= 0 ? -8 : 16);
    if (f.settlingMs) {
        // Settling is an instant without a value of its own, so it is drawn as a line over the
        // full height instead of a dot.
        const double sx = x(*f.settlingMs);
        out += line(sx, top, sx, top + ph, "data-mark=\"settling\" stroke=\"#444\" stroke-dasharray=\"4 3\"");
        out += text(sx + 4, top + 14, "settled at " + n1(*f.settlingMs) + " ms", "data-label=\"settling\"");
    }
    out += "</g>\n";

    // Legend: a sample of each line with its name, in a row below the time axis.
    out += "<g id=\"legend\">\n";
    struct Entry {
        std::string name, style;
        bool area = false;
    };
    std::vector<Entry> entries = {
        {"position", std::string("stroke=\"") + kPosition + "\" stroke-width=\"2\""},
        {"target " + number(f.target, 0), "stroke=\"#555\" stroke-dasharray=\"6 4\""},
        {"settling band +/- " + number(f.bandCounts, 0), std::string("fill=\"") + kPosition + "\" fill-opacity=\"0.12\"", true},
        {"current", std::string("stroke=\"") + kCurrent + "\" stroke-width=\"1.2\""},
    };
    if (options.speed) entries.push_back({"speed", std::string("stroke=\"") + kSpeed + "\" stroke-width=\"1.2\""});
    // Repeats the conditions under which the traces above draw a limit line, so the entry appears
    // only if such a line does; the two places must be changed together.
    if (heldAt(samples, &StepSample::current) || (options.speed && heldAt(samples, &StepSample::speed)))
        entries.push_back({"limit reached", "stroke=\"#777\" stroke-dasharray=\"2 3\""});
    if (f.settlingMs) entries.push_back({"settling instant", "stroke=\"#444\" stroke-dasharray=\"4 3\""});
    double lx = left;
    const double ly = H - 30;
    for (const Entry& e : entries) {
        if (e.area)
            out += "<rect class=\"sample\" x=\"" + n1(lx) + "\" y=\"" + n1(ly - 6) + "\" width=\"28\" height=\"12\" " + e.style + "/>\n";
        else
            out += line(lx, ly, lx + 28, ly, "class=\"sample\" " + e.style);
        out += text(lx + 34, ly + 4, e.name, "class=\"name\"");
        // The text width is estimated at 7 units a character, as it cannot be measured here. After
        // "position", with 8 characters, the next entry starts 34 + 56 + 22 = 112 units further
        // right.
        lx += 34 + 7.0 * static_cast<double>(e.name.size()) + 22;
    }
    out += "</g>\n";
    out += "</svg>\n";
    return out;
}

}  // namespace zucli
