// SPDX-License-Identifier: Apache-2.0
// The commands as steps, as a dispatcher of its own (the dashboard) runs them: words read into a
// checked step with the command line's messages, steps run on the virtual gripper with their
// records handed to a sink, and the defaults the help shows being the ones the steps use.
#include "step.hpp"

#include "link.hpp"
#include "sim_backend.hpp"

#include <gtest/gtest.h>

#include <regex>

using namespace zucli;

namespace {

std::string usageErrorOf(const std::vector<std::string>& words) {
    try {
        parseStep(words);
    } catch (const UsageError& e) {
        return e.what();
    }
    return "no error";
}

TEST(Steps, WrongWordsGiveTheCommandLinesMessages) {
    struct Row {
        std::vector<std::string> words;
        const char* message;
    } rows[] = {
        {{"move", "70000"}, "invalid POSITION '70000': expected a number from 0 to 65535"},
        {{"move", "100", "--speed", "65536"}, "invalid value '65536' for --speed: expected a number from 0 to 65535"},
        {{"move", "100", "--wait-limit", "5"}, "--wait-limit needs --wait"},
        {{"move"}, "missing POSITION"},
        {{"home", "--value", "3"}, "invalid value '3' for --value: expected 0 (towards open) or 1 (towards closed)"},
        {{"stop", "--value", "1"}, "invalid value '1' for --value: expected 0 (stop) or 2 (stop and engage the brake)"},
        {{"pid", "set", "torque", "1", "2", "3"}, "unknown loop 'torque': expected position, speed or current"},
        {{"pid", "set", "speed", "1", "2"}, "missing KD"},
        {{"status", "--count", "3"}, "--count needs --watch (status --watch --count ...)"},
        {{"enable", "now"}, "unexpected argument 'now'"},
        // The common options are the Context's: a step does not take them.
        {{"move", "100", "--device", "3"}, "unknown option '--device'"},
        {{"mvoe", "100"}, "unknown command 'mvoe'; did you mean move?"},
        {{"move", "100", "-h"}, "-h and --help ask for the help text, which is no step to run"},
#if defined(ZUCLI_HAVE_SIM) && defined(__linux__)
        {{"serve"}, "serve runs on the tool's own command line only"},
#else
        {{"serve"}, "serve needs a build with the virtual gripper, on Linux"},
#endif
    };
    for (const Row& r : rows) EXPECT_EQ(usageErrorOf(r.words), r.message);
}

#if defined(ZUCLI_HAVE_SIM)

// A dispatcher with a bus of its own: the virtual gripper, its records collected by a sink.
class StepsOnABus : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        sim_ = SimBackend::create("", 5, error);
        ASSERT_TRUE(sim_) << error;
        link_ = sim_->link(nullptr);
        ASSERT_TRUE(link_->start(error)) << error;
        ctx_.bus = link_->bus();
        ctx_.sim = sim_.get();
        ctx_.link = link_.get();
        ctx_.transport = link_->name();
        ctx_.sink = [this](const Value& record) { records_.push_back(record); };
        ctx_.noteSink = [this](const std::string& line) { notes_.push_back(line); };
    }
    void TearDown() override {
        if (link_) link_->stop();
    }

    int run(const std::vector<std::string>& words) { return runStep(ctx_, *parseStep(words)); }

    std::unique_ptr<SimBackend> sim_;
    std::unique_ptr<BusLink> link_;
    Context ctx_;
    std::vector<Value> records_;
    std::vector<std::string> notes_;
};

TEST_F(StepsOnABus, RecordsGoToTheSinkAndFailuresComeAsErrorRecordsWithTheirExitStatus) {
    // Refused while motion is disabled: the command line's exit 7 and its message, as one record.
    EXPECT_EQ(run({"move", "5200"}), 7);
    ASSERT_EQ(records_.size(), 1u);
    const Value* error = records_[0].find("error");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->find("exit_status")->asInt(), 7);
    EXPECT_EQ(error->find("attempted")->asString(), "moving to position 5200");
    EXPECT_NE(error->find("message")->asString().find("has motion disabled"), std::string::npos);

    records_.clear();
    EXPECT_EQ(run({"enable"}), 0);
    EXPECT_EQ(run({"pid", "set", "position", "300", "7", "2"}), 0);
    EXPECT_EQ(run({"pid", "get", "position"}), 0);
    EXPECT_EQ(run({"move", "5200", "--wait"}), 0);
    ASSERT_EQ(records_.size(), 4u);
    EXPECT_EQ(records_[0].find("done")->asString(), "motion enabled");
    EXPECT_EQ(records_[2].find("position")->find("kp")->asInt(), 300);
    EXPECT_EQ(records_[2].find("position")->find("ki")->asInt(), 7);
    const Value* status = records_[3].find("status");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->find("position")->asInt(), 5200);
    // --wait's lines for people went to the note sink, not to stderr.
    EXPECT_FALSE(notes_.empty());
}

// A step read once runs as often as it is asked to, with the values it was read with.
TEST_F(StepsOnABus, AStepIsReadOnceAndRunsAgainWithItsValues) {
    ASSERT_EQ(run({"enable"}), 0);
    const std::unique_ptr<Step> out = parseStep({"move", "5300", "--speed", "4000", "--wait"});
    const std::unique_ptr<Step> back = parseStep({"move", "5000", "--wait"});
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(runStep(ctx_, *out), 0);
        EXPECT_EQ(runStep(ctx_, *back), 0);
    }
    ASSERT_EQ(records_.size(), 5u);
    for (size_t k : {1u, 3u}) {
        EXPECT_EQ(records_[k].find("target")->asInt(), 5300);
        EXPECT_EQ(records_[k].find("speed")->asInt(), 4000);
        EXPECT_EQ(records_[k].find("status")->find("position")->asInt(), 5300);
    }
    EXPECT_EQ(records_[4].find("status")->find("position")->asInt(), 5000);
}

#endif

// Every option of the tree whose help names a default: the number the help shows is the value a
// step takes without the option, and it passes the option's own check when given outright.
TEST(Steps, EveryDefaultTheHelpShowsIsTheOneUsed) {
    // "(default 100)", "(default 0: the device's own)", "(default 5, or ...)"; not "(default 1-255)".
    const std::regex shown(R"(\(default (\d+)[):,])");
    size_t checked = 0;
    std::vector<const CommandSpec*> path{&commandTree()};
    std::function<void()> walk = [&] {
        const CommandSpec& c = *path.back();
        for (const CommandSpec& child : c.children) {
            path.push_back(&child);
            walk();
            path.pop_back();
        }
        for (const OptionSpec& o : c.options) {
            std::smatch m;
            if (!std::regex_search(o.help, m, shown)) continue;
            const std::string where = c.name + " --" + o.name;
            ASSERT_TRUE(o.number) << where << " shows a default but is no number option";
            Args bare;
            bare.path = path;
            EXPECT_EQ(std::to_string(bare.number(o.name)), m[1].str()) << where << ": " << o.help;
            Args given = bare;
            given.options[o.name] = m[1].str();
            EXPECT_EQ(std::to_string(given.number(o.name)), m[1].str()) << where;
            ++checked;
        }
    };
    walk();
    for (const OptionSpec& o : commonOptions()) {
        std::smatch m;
        if (!std::regex_search(o.help, m, shown)) continue;
        Args bare;
        bare.path = {&commandTree()};
        bare.common = &commonOptions();
        EXPECT_EQ(std::to_string(bare.number(o.name)), m[1].str()) << "--" << o.name;
        ++checked;
    }
    // move's, pid step's, the transfers', decode's ... and --device and --timeout.
    EXPECT_GE(checked, 20u);
}

}  // namespace
