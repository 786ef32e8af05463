// SPDX-License-Identifier: Apache-2.0
// A tour of the tool against the virtual gripper: identity, enable, homing, a few moves followed
// live, a firmware upgrade of a generated image, a log dump and a summary. It runs in a few
// seconds and leaves nothing behind.
#include "commands/command.hpp"
#include "commands/identity.hpp"
#include "commands/motion.hpp"
#include "commands/transfer.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <unistd.h>

namespace zucli {

namespace {

class Tour {
public:
    explicit Tour(Context& ctx) : ctx_(ctx) {}
    void section(const std::string& key, const std::string& title, const Value& record) {
        if (ctx_.structured()) {
            all_.set(key, record);
        } else {
            std::printf("\n== %s\n%s", title.c_str(), record.text(2).c_str());
            std::fflush(stdout);
        }
    }
    void heading(const std::string& title) {
        if (!ctx_.structured()) {
            std::printf("\n== %s\n", title.c_str());
            std::fflush(stdout);
        }
    }
    void finish() {
        if (ctx_.structured()) ctx_.print(all_);
    }

private:
    Context& ctx_;
    Value all_ = Value::object();
};

// An image that looks like firmware to the transfer: a header word, then pseudo-random bytes from
// a fixed seed, so every demo sends the same image.
std::vector<uint8_t> generatedImage(size_t size) {
    std::vector<uint8_t> image(size);
    std::mt19937 rng(20260909);
    for (auto& b : image) b = static_cast<uint8_t>(rng());
    const char magic[] = "ZUFW";
    for (size_t i = 0; i < 4 && i < size; ++i) image[i] = static_cast<uint8_t>(magic[i]);
    return image;
}

// --can with demo is refused with the command line; a dispatcher of its own (the dashboard) may
// still run it on another bus.
struct Demo {
    std::vector<const CommandSpec*> path;
};

Demo parseDemo(const Args& args) { return {args.path}; }

int runDemo(Context& ctx, const Demo& demo) {
    if (!ctx.sim) throw UsageError("demo runs against the virtual gripper only", demo.path);
    const auto started = std::chrono::steady_clock::now();
    Tour tour(ctx);

    tour.section("info", "device " + std::to_string(ctx.device), readInfo(ctx));

    ctx.check(ZuGripper_SetMotionEnable(ctx.bus, ctx.device, 1, ctx.timeout), "enabling motion");
    ctx.check(ZuGripper_HomeControl(ctx.bus, ctx.device, 0, ctx.timeout), "homing");
    tour.heading("enable and home");
    const MotionStatus homed = followMotion(ctx, "homing", kWaitLimitMs);
    tour.section("home", "homed", statusValue(homed));

    struct Target {
        uint16_t position, speed, force;
    };
    const Target targets[] = {{8000, 20000, 0}, {2500, 15000, 300}, {6000, 20000, 0}};
    Value moves = Value::array();
    for (const Target& t : targets) {
        MotionCommand cmd{};
        cmd.byte0 = 1;
        cmd.word1 = t.position;
        cmd.word2 = t.speed;
        cmd.word3 = t.force;
        const std::string what = "moving to position " + std::to_string(t.position);
        tour.heading("move to " + std::to_string(t.position) + " at " + std::to_string(t.speed) + " counts/s");
        ctx.check(ZuGripper_MotionControl(ctx.bus, ctx.device, &cmd, nullptr, ctx.timeout), what);
        Value move = Value::object();
        move.set("target", static_cast<unsigned>(t.position)).set("status", statusValue(followMotion(ctx, what, kWaitLimitMs)));
        moves.push(move);
    }
    if (ctx.structured()) tour.section("moves", "", moves);

    const std::vector<uint8_t> image = generatedImage(16 * 1024);
    tour.heading("firmware upgrade of a generated 16 KiB image");
    tour.section("upgrade", "upgrade", upgradeImage(ctx, image, "generated", UpgradeOptions{}));

    const auto logPath = std::filesystem::temp_directory_path() / ("zugripper-demo-" + std::to_string(::getpid()) + ".log");
    tour.heading("log dump");
    Value log;
    try {
        log = dumpLog(ctx, logPath.string(), kTransferRetries, true);
    } catch (...) {
        std::filesystem::remove(logPath);
        throw;
    }
    std::filesystem::remove(logPath);
    log.set("file", "(temporary, removed)");
    tour.section("log", "log", log);

    const MotionStatus last = queryStatus(ctx);
    Value summary = Value::object();
    summary.set("device", static_cast<unsigned>(ctx.device))
        .set("moves", static_cast<unsigned>(std::size(targets)))
        .set("final_status", statusLine(last))
        .set("upgrade", "accepted")
        .set("seconds", static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - started)
                                                .count()) /
                            1000.0);
    tour.section("summary", "summary", summary);
    tour.finish();
    return ExitOk;
}

}  // namespace

std::vector<CommandSpec> demoCommands() {
    return {CommandSpec{"demo", "", "a tour of the tool against the virtual gripper", {}, {}, stepOf<parseDemo, runDemo>}};
}

}  // namespace zucli
