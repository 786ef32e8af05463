// SPDX-License-Identifier: Apache-2.0
// A step response: the samples of a move to a target, the figures people tune a drive by, and the
// pictures of it (CSV for a spreadsheet, SVG for a browser).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zucli {

struct StepSample {
    double ms;  // since the move was sent
    int position;
    int speed;
    int current;
};

struct StepFigures {
    double start = 0, target = 0;           // counts
    std::optional<double> riseMs;           // 10 % to 90 % of the step
    std::optional<double> lowMs, highMs;    // when the response first reached 10 % and 90 % of the step
    double overshootPercent = 0;            // beyond the target, in percent of the step
    double overshootCounts = 0;
    std::optional<double> peakMs;           // when it went furthest beyond the target (with an overshoot)
    double peakPosition = 0;
    std::optional<double> settlingMs;       // from the move until it stays within the band
    double bandCounts = 0;                  // half-width of the settling band
    double bandPercent = 0;
    double finalPosition = 0;
    int peakCurrent = 0;                    // largest |current|, mA
};

// The device's clock (ticks of a millisecond, 16 bits that wrap) in milliseconds since the step's
// reply: each status moves it on by its distance from the status before, so a step may run for
// longer than one lap of the counter. A status the device sent before the last one taken (one that
// was queued while the move's request was on its way) has no time of the step and gives none.
class DeviceClock {
public:
    explicit DeviceClock(unsigned atReply) : last_(static_cast<uint16_t>(atReply)) {}
    std::optional<double> msOf(unsigned clock);

private:
    uint16_t last_;
    double ms_ = 0;
};

// The device's clock from the first status of the move: the first to show a target other than the
// one before it, or the one given. The reply's wait takes the first status after it is armed, and
// on a busy host that can be a status frame the device sent before it took the move: such a
// status is no sample of the step, nor where its time begins.
class StepClock {
public:
    // targetBefore: the target of the status before the move; nothing when statuses show none
    // (no extended part): the first status then begins the step.
    StepClock(std::optional<unsigned> targetBefore, unsigned target) : targetBefore_(targetBefore), target_(target) {}
    // The ms since the step began, or nothing for a status that is no sample of it.
    std::optional<double> msOf(unsigned statusTarget, unsigned clock);

private:
    std::optional<unsigned> targetBefore_;
    unsigned target_;
    std::optional<DeviceClock> clock_;
};

// The figures of samples for a step from start to target; band is the settling band in percent
// of the step (at least one count). Samples are in time order.
StepFigures analyzeStep(const std::vector<StepSample>& samples, double start, double target, double bandPercent);

// The figures as lines for people, with their units: "rise time: 12.0 ms (10 % at 3.0 ms, 90 % at
// 15.0 ms)", overshoot, settling time, final position, peak current.
std::vector<std::string> stepSummary(const StepFigures& figures);

// Comment lines ("# " and each of header), "ms,position,speed,current,target" and one line per
// sample: the figures travel with the samples they came from.
std::string stepCsv(const std::vector<StepSample>& samples, double target, const std::vector<std::string>& header = {});

struct PlotOptions {
    bool speed = false;  // draw the speed too, on an axis of its own
};

// Position and current (and speed) against time on a grid with ticks at round values, the target
// line and the settling band, marks at the 10 % and 90 % crossings, the peak and the settling
// instant, the limit a trace runs at where it saturates, a legend with line samples, the figures
// in the title: a whole SVG document.
std::string stepSvg(const std::vector<StepSample>& samples, const StepFigures& figures, const std::string& title,
                    const PlotOptions& options = {});

}  // namespace zucli
