// SPDX-License-Identifier: Apache-2.0
// The drive model of the virtual gripper: motor and fingers under cascaded position, speed and current
// loops, and the step response figures a tuning run reads from it. docs/virtual-gripper.md ("The
// drive") gives the equations; this file is their executable form.
#include "zugripper_sim.hpp"

#include <algorithm>
#include <cmath>

namespace zusim {

namespace {

// What one unit of each gain word means (docs/virtual-gripper.md).
constexpr double kPositionP = 0.4;    // 1/s: counts/s of speed command per count of error
constexpr double kPositionI = 0.05;   // 1/s^2
constexpr double kPositionD = 0.01;   // counts/s of speed command per count/s of speed
constexpr double kSpeedP = 0.002;     // mA per count/s of speed error
constexpr double kSpeedI = 0.8;       // mA per count/s per second
constexpr double kSpeedD = 2e-5;      // mA per count/s^2
constexpr double kCurrentP = 0.1;     // mA of effort per mA of current error
constexpr double kCurrentI = 200;     // per second
constexpr double kCurrentD = 1e-5;    // seconds

// A PID output limited to +-limit; the integral grows only while the output is not limited, so a
// long saturated stretch (a move at its speed limit) leaves no wound-up integral behind.
double limited(double raw, double limit, double& sum, double error) {
    const double out = std::clamp(raw, -limit, limit);
    if (out == raw) sum += error * Drive::kCycleSeconds;
    return out;
}

}  // namespace

Drive::Drive(const DriveGains& gains, double stroke) : gains_(gains), stroke_(std::max(0.0, stroke)) {}

void Drive::rest(double position) {
    moving_ = false;
    x_ = target_ = std::clamp(position, 0.0, stroke_);
    v_ = i_ = 0;
    positionSum_ = speedSum_ = currentSum_ = 0;
    lastSpeed_ = lastCurrentError_ = 0;
}

void Drive::moveTo(double target, double speedLimit, double currentLimit) {
    target_ = std::clamp(target, 0.0, stroke_);
    speedLimit_ = std::max(0.0, speedLimit);
    currentLimit_ = std::max(0.0, currentLimit);
    positionSum_ = 0;
    moving_ = true;
}

void Drive::cycle() {
    if (!moving_) return;
    constexpr double dt = kCycleSeconds;
    const PidGains& gp = gains_.position;
    const PidGains& gs = gains_.speed;
    const PidGains& gc = gains_.current;

    // Position loop: error in counts to a speed command; the derivative acts on the measured speed.
    const double e = target_ - x_;
    const double speedCommand = limited(gp.kp * kPositionP * e + gp.ki * kPositionI * positionSum_ - gp.kd * kPositionD * v_,
                                        speedLimit_, positionSum_, e);
    // Speed loop: speed error to a current command, limited to the force limit.
    const double ev = speedCommand - v_;
    const double acceleration = (v_ - lastSpeed_) / dt;
    lastSpeed_ = v_;
    const double currentCommand = limited(gs.kp * kSpeedP * ev + gs.ki * kSpeedI * speedSum_ - gs.kd * kSpeedD * acceleration,
                                          currentLimit_, speedSum_, ev);
    // Current loop: current error to the effort on the winding, whose current follows with its
    // electrical time constant.
    const double ei = currentCommand - i_;
    const double effort = limited(gc.kp * kCurrentP * ei + gc.ki * kCurrentI * currentSum_ +
                                      gc.kd * kCurrentD * (ei - lastCurrentError_) / dt,
                                  kMaxEffort, currentSum_, ei);
    lastCurrentError_ = ei;
    i_ += dt * (effort - i_) / kWindingSeconds;

    // Fingers: the current accelerates them against Coulomb and viscous friction; at rest they
    // start only once the current overcomes the Coulomb part, and friction stops them rather than
    // turning them round.
    double a = 0;
    if (v_ == 0) {
        if (std::fabs(i_) > kFrictionCurrent) a = kAccelPerMilliamp * (i_ - std::copysign(kFrictionCurrent, i_));
    } else {
        a = kAccelPerMilliamp * (i_ - std::copysign(kFrictionCurrent, v_) - v_ / kViscousSpeed);
    }
    double v = v_ + a * dt;
    if (v_ != 0 && (v > 0) != (v_ > 0) && std::fabs(i_) <= kFrictionCurrent) v = 0;
    v_ = v;
    x_ += v_ * dt;
    if (x_ <= 0 || x_ >= stroke_) {  // the end of the stroke stops the fingers
        x_ = std::clamp(x_, 0.0, stroke_);
        v_ = 0;
    }
    if (std::fabs(target_ - x_) <= kInPositionCounts && std::fabs(v_) <= kInPositionSpeed) rest(target_);
}

std::vector<StepSample> simulateStep(const StepRun& run) {
    std::vector<StepSample> out;
    if (!(run.sampleEvery > 0) || !(run.duration > 0)) return out;
    Drive drive(run.gains, run.stroke);
    drive.rest(run.from);
    drive.moveTo(run.to, run.speedLimit, run.currentLimit);
    const long perSample = std::max(1L, std::lround(run.sampleEvery / Drive::kCycleSeconds));
    const long samples = std::lround(run.duration / run.sampleEvery);
    out.reserve(static_cast<size_t>(std::max(0L, samples)));
    for (long k = 1; k <= samples; ++k) {
        for (long c = 0; c < perSample; ++c) drive.cycle();
        out.push_back({static_cast<double>(k * perSample) * Drive::kCycleSeconds, drive.position(), drive.speed(), drive.current()});
    }
    return out;
}

StepFigures stepFigures(const std::vector<StepSample>& samples, double from, double to, double band) {
    StepFigures f;
    const double step = to - from;
    if (step == 0 || samples.empty()) return f;
    double t10 = -1, t90 = -1, peak = 0;
    for (const StepSample& s : samples) {
        const double fraction = (s.position - from) / step;
        if (t10 < 0 && fraction >= 0.1) t10 = s.seconds;
        if (t90 < 0 && fraction >= 0.9) t90 = s.seconds;
        peak = std::max(peak, fraction);
    }
    if (t10 >= 0 && t90 >= 0) f.riseSeconds = t90 - t10;
    f.overshootPercent = std::max(0.0, (peak - 1) * 100);
    size_t k = samples.size();
    while (k > 0 && std::fabs((samples[k - 1].position - to) / step) <= band) --k;
    if (k < samples.size()) f.settlingSeconds = samples[k].seconds;
    return f;
}

}  // namespace zusim
