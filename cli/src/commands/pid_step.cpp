// SPDX-License-Identifier: Apache-2.0
// pid step: the step response of the drive with the gains it has, for tuning them. The tool raises
// the status update rate for the time of the step (or polls when the device sends no status
// frames), sends one move, records every status until the motion has settled or the time is up,
// and reports rise time, overshoot and settling time; the samples go to CSV and to an SVG plot.
#include "commands/command.hpp"
#include "commands/live.hpp"
#include "commands/motion.hpp"
#include "interrupt.hpp"
#include "step_response.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>

namespace zucli {

namespace {

void writeText(const std::string& path, const std::string& text, const std::string& what) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) throw ToolFailure(ExitFile, "writing the " + what + " " + path, std::strerror(errno));
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) != 0 || !ok) throw ToolFailure(ExitFile, "writing the " + what + " " + path, "write error");
}

Value msValue(const std::optional<double>& ms, const char* missing) {
    if (!ms) return Value::withText(Value(), missing);
    char b[32];
    std::snprintf(b, sizeof b, "%.1f ms", *ms);
    return Value::withText(*ms, b);
}


struct PidStep {
    uint16_t target = 0, rate = 0, speed = 0, force = 0;
    uint64_t duration = 0;
    double band = 0;
    std::optional<std::string> csv, plot;
    bool plotSpeed = false;
};

PidStep parsePidStep(const Args& args) {
    PidStep p;
    p.target = static_cast<uint16_t>(args.unsignedAt(0, "TARGET", 0xFFFF));
    p.rate = static_cast<uint16_t>(args.number("rate"));
    p.duration = args.number("duration");
    p.speed = static_cast<uint16_t>(args.number("speed"));
    p.force = static_cast<uint16_t>(args.number("force"));
    p.band = static_cast<double>(args.number("band"));
    if (args.has("plot-speed") && !args.has("plot")) args.fail("--plot-speed needs --plot FILE");
    if (args.has("csv")) p.csv = args.get("csv");
    if (args.has("plot")) p.plot = args.get("plot");
    p.plotSpeed = args.has("plot-speed");
    return p;
}

int runPidStep(Context& ctx, const PidStep& p) {
    const uint16_t target = p.target, rate = p.rate, speed = p.speed, force = p.force;
    const uint64_t duration = p.duration;
    const double band = p.band;
    const std::string what = "stepping to position " + std::to_string(target);

    const MotionStatus before = queryStatus(ctx);
    requireReady(ctx, before, what);
    const double start = before.value1;
    if (std::lround(start) == target)
        throw ToolFailure(ExitDeviceState, what, "device " + std::to_string(ctx.device) + " is at position " + std::to_string(target) +
                                                     " already; step to another target");

    UpdateRateScope rateScope(ctx, rate);
    std::optional<StatusStream> stream(std::in_place, ctx);
    MotionCommand cmd{};
    cmd.byte0 = kModeMove;
    cmd.word1 = target;
    cmd.word2 = speed;
    cmd.word3 = force;
    MotionStatus s{};
    const auto sent = std::chrono::steady_clock::now();
    ctx.check(ZuGripper_MotionControl(ctx.bus, ctx.device, &cmd, &s, ctx.timeout), what);
    requireReady(ctx, s, what);
    // Times come from the device's own clock (ticks of a millisecond, in the status's last two
    // bytes) while it runs, so that the bus and the host's scheduling do not blur them; from the
    // host's clock otherwise.
    const bool showsTarget = std::any_of(std::begin(before.extra), std::end(before.extra), [](uint8_t b) { return b != 0; });
    StepClock stepTime(showsTarget ? std::optional<unsigned>(extra16(before, 0)) : std::nullopt, target);
    std::vector<StepSample> samples{{0, static_cast<int>(start), before.value2, before.value3}};
    std::vector<double> hostMs{0};
    // False for a status that is no sample of the step (see StepClock).
    auto record = [&](const MotionStatus& m, std::chrono::steady_clock::time_point at) {
        const std::optional<double> ms = stepTime.msOf(extra16(m, 0), extra16(m, 14));
        if (!ms) return false;
        samples.push_back({*ms, m.value1, m.value2, m.value3});
        hostMs.push_back(std::chrono::duration<double, std::milli>(at - sent).count());
        return true;
    };
    record(s, std::chrono::steady_clock::now());
    bool polling = false, streamed = false;
    const double bandCounts = std::max(1.0, std::fabs(target - start) * band / 100.0);
    const auto limit = static_cast<double>(duration);
    // The host's own bound, in case the device's clock stops or the move never shows.
    const auto hostLimitPassed = [&](std::chrono::steady_clock::time_point at) {
        return std::chrono::duration<double, std::milli>(at - sent).count() >= 4 * limit + 2000;
    };
    double settledSince = -1;
    for (;;) {
        if (interrupted()) stopAfterInterrupt(ctx, what, &s);
        std::chrono::steady_clock::time_point at;
        if (!polling) {
            // Before the first frame, 100 ms without one means the device sends none. Once frames
            // have come, a gap is a host that fell behind, unless it lasts as long as a watch
            // waits before it calls the device silent.
            const unsigned gapMs = streamed ? std::max<unsigned>(ctx.timeout, 1000) : 100;
            if (stream->next(s, at, gapMs)) {
                streamed = true;
            } else {
                // The device sends no status frames: ask for the status as fast as it answers.
                polling = true;
                stream.reset();
                ctx.note("no status frames from device " + std::to_string(ctx.device) + " at " + std::to_string(rate) +
                         " Hz: polling the status instead");
                continue;
            }
        } else {
            s = queryStatus(ctx);
            at = std::chrono::steady_clock::now();
        }
        if (!record(s, at)) {
            if (hostLimitPassed(at)) break;
            continue;
        }
        // The device's time while its clock runs (a host that falls behind does not cut the step
        // short), and a bound of the host's own in case it stops.
        const double ms = samples.back().ms != 0 ? samples.back().ms : hostMs.back();
        // Done once the motion has ended and stayed within the band for a tenth of the time given.
        const bool inside = std::fabs(s.value1 - target) <= bandCounts && s.statusHigh != static_cast<uint8_t>(MotionState::Moving);
        if (!inside) settledSince = -1;
        else if (settledSince < 0) settledSince = ms;
        if ((settledSince >= 0 && ms - settledSince >= limit / 10) || ms >= limit || hostLimitPassed(at)) break;
        if (s.statusHigh == static_cast<uint8_t>(MotionState::Fault)) requireReady(ctx, s, what);
    }
    stream.reset();
    rateScope.restore();
    bool deviceClock = false;
    for (const auto& sample : samples) deviceClock = deviceClock || sample.ms != 0;
    if (!deviceClock)
        for (size_t i = 0; i < samples.size(); ++i) samples[i].ms = hostMs[i];
    // The status before the move stands for time 0 only until the move's own first status does.
    if (samples.size() > 1 && samples[1].ms <= samples[0].ms) samples.erase(samples.begin());

    const StepFigures f = analyzeStep(samples, start, target, band);
    char title[200];
    std::snprintf(title, sizeof title, "device %u: step %.0f -> %u, rise %s, overshoot %.1f %%, settling %s",
                  static_cast<unsigned>(ctx.device), start, static_cast<unsigned>(target),
                  f.riseMs ? (std::to_string(std::lround(*f.riseMs)) + " ms").c_str() : "not reached", f.overshootPercent,
                  f.settlingMs ? (std::to_string(std::lround(*f.settlingMs)) + " ms").c_str() : "not settled");
    if (p.csv) {
        std::vector<std::string> header{title, std::string("clock: ") + (deviceClock ? "device" : "host") + ", " +
                                                   std::to_string(samples.size()) + " samples"};
        for (const auto& line : stepSummary(f)) header.push_back(line);
        writeText(*p.csv, stepCsv(samples, target, header), "samples");
    }
    if (p.plot) {
        PlotOptions plot;
        plot.speed = p.plotSpeed;
        writeText(*p.plot, stepSvg(samples, f, title, plot), "plot");
    }

    Value v = Value::object();
    char overshoot[48];
    std::snprintf(overshoot, sizeof overshoot, "%.1f %% (%.0f counts)", f.overshootPercent, f.overshootCounts);
    v.set("device", static_cast<unsigned>(ctx.device))
        .set("start", static_cast<int>(start))
        .set("target", static_cast<unsigned>(target))
        .set("samples", static_cast<unsigned long long>(samples.size()))
        .set("sampling", polling ? "polled" : "status frames at " + std::to_string(rate) + " Hz")
        .set("clock", deviceClock ? "device" : "host")
        .set("rise_time_ms", msValue(f.riseMs, "not reached (the step did not pass 90 %)"))
        .set("overshoot_percent", Value::withText(f.overshootPercent, overshoot))
        .set("settling_time_ms", msValue(f.settlingMs, "not settled within the time given"))
        .set("settling_band", Value::withText(f.bandCounts, "+/- " + std::to_string(std::lround(f.bandCounts)) + " counts (" +
                                                                std::to_string(std::lround(band)) + " % of the step)"))
        .set("final_position", static_cast<int>(f.finalPosition))
        .set("peak_current_ma", Value::withText(f.peakCurrent, std::to_string(f.peakCurrent) + " mA"));
    if (p.csv) v.set("csv", *p.csv);
    if (p.plot) v.set("plot", *p.plot);
    ctx.print(v);
    return ExitOk;
}

}  // namespace

CommandSpec pidStepCommand() {
    return CommandSpec{"step", "TARGET", "move to TARGET while sampling the status fast; rise time, overshoot, settling",
                       {{"csv", "FILE", "write the samples (time, position, speed, current) to FILE"},
                        {"plot", "FILE", "draw position and current against time into FILE (SVG)"},
                        {"plot-speed", "", "with --plot: draw the speed too, on an axis of its own"},
                        numberOption("rate", "HZ", "status frames per second while sampling", 1, 0xFFFF, Default{1000}),
                        numberOption("duration", "MS", "how long to sample", 10, 600000, Default{1500}),
                        numberOption("speed", "N", "speed of the move", 0, 0xFFFF, Default{0, ": the device's own"}),
                        numberOption("force", "N", "force limit of the move", 0, 0xFFFF, Default{0, ": the device's own"}),
                        numberOption("band", "PERCENT", "settling band around the target, percent of the step", 1, 50, Default{2})},
                       {},
                       stepOf<parsePidStep, runPidStep>};
}

}  // namespace zucli
