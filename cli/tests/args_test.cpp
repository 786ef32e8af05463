// SPDX-License-Identifier: Apache-2.0
// Argument parsing: numbers, options anywhere, nested commands, and the errors people see.
#include "args.hpp"
#include "step.hpp"

#include <gtest/gtest.h>

#include <memory>

using namespace zucli;

namespace {

// Checks the argument parser against a small command tree: move with two options, and pid with two
// subcommands. Each test passes a command line without the program name through parse, then looks
// at the resulting Args or, by way of usageErrorOf, at the message of the UsageError. The handlers
// exist only to fill the tree and return null, since no test here runs a command.
std::unique_ptr<Step> noop(const Args&) { return nullptr; }

const CommandSpec& tree() {
    static const CommandSpec root = [] {
        CommandSpec r{"tool", "", "root"};
        r.children = {
            CommandSpec{"move", "POSITION", "move", {{"speed", "N", "speed"}, {"wait", "", "wait"}}, {}, noop},
            CommandSpec{"pid", "", "gains", {}, {CommandSpec{"get", "[LOOP]", "read", {}, {}, noop},
                                                  CommandSpec{"set", "LOOP KP KI KD", "write", {}, {}, noop}}},
        };
        return r;
    }();
    return root;
}
// One option with a value name and one without: the empty second field marks a flag that takes no
// value.
const std::vector<OptionSpec> kCommon = {{"device", "ID", "device"}, {"json", "", "json"}};

Args parse(std::vector<const char*> argv) {
    // Puts the program name in front, as main would receive it, so the tests list only what
    // follows it.
    argv.insert(argv.begin(), "tool");
    return parseArgs(tree(), kCommon, static_cast<int>(argv.size()), argv.data());
}

std::string usageErrorOf(std::vector<const char*> argv) {
    try {
        parse(std::move(argv));
    } catch (const UsageError& e) {
        return e.what();
    }
    // Returned when parsing succeeds, so a command line wrongly accepted shows up as a mismatch
    // with the expected message.
    return "no error";
}

// The last row has twenty digits, beyond the largest int64_t of 9223372036854775807, and must be
// refused and not wrapped. A sign may stand before a hex prefix, so -0x10 reads as -16.
TEST(Args, NumbersInDecimalAndHex) {
    struct Row {
        const char* text;
        bool ok;
        int64_t value;
    } rows[] = {{"0", true, 0},      {"255", true, 255}, {"0x1F", true, 31}, {"0XfF", true, 255}, {"-5", true, -5},
                {"", false, 0},      {"0x", false, 0},   {"12a", false, 0},  {"--1", false, 0},  {"1.5", false, 0},
                {"-0x10", true, -16}, {" 1", false, 0},  {"99999999999999999999", false, 0}};
    for (const Row& r : rows) {
        int64_t v = 0;
        EXPECT_EQ(parseNumber(r.text, v), r.ok) << '"' << r.text << '"';
        if (r.ok) EXPECT_EQ(v, r.value) << r.text;
    }
}

TEST(Args, OptionsStandAnywhereAndTakeTheirValueEitherWay) {
    // A common option stands before the command and another after it; --device takes the next word
    // and --speed the part after the equals sign. Only 1200 is left as positional.
    const Args a = parse({"--device", "7", "move", "1200", "--speed=300", "--wait", "--json"});
    EXPECT_EQ(a.command().name, "move");
    EXPECT_EQ(a.positional, std::vector<std::string>{"1200"});
    EXPECT_EQ(a.get("device"), "7");
    EXPECT_EQ(a.get("speed"), "300");
    EXPECT_TRUE(a.has("wait"));
    EXPECT_TRUE(a.has("json"));
}

TEST(Args, NegativeNumberIsAnArgumentNotAnOption) {
    const Args a = parse({"move", "-20"});
    // The dash also starts an option, so the parser has to tell -20 from -x, which a later test
    // expects to be refused.
    EXPECT_EQ(a.signedAt(0, "POSITION", -32768, 32767), -20);
}

TEST(Args, NestedCommandsAndHelpAtEveryLevel) {
    const Args set = parse({"pid", "set", "speed", "1", "2", "3"});
    // The path holds every level walked: tool, pid, set.
    ASSERT_EQ(set.path.size(), 3u);
    EXPECT_EQ(set.command().name, "set");
    // Here "speed" is the LOOP argument and counts with the three gains.
    EXPECT_EQ(set.positional.size(), 4u);

    // A bare pid is an error for want of a subcommand, but with -h it must parse and stop at pid.
    const Args help = parse({"pid", "-h"});
    EXPECT_TRUE(help.help);
    EXPECT_EQ(help.command().name, "pid");
    const std::string text = helpText(help.path, kCommon);
    EXPECT_NE(text.find("usage: tool pid get|set"), std::string::npos) << text;
    EXPECT_NE(text.find("--device ID"), std::string::npos) << text;
}

TEST(Args, BadCommandLinesSayWhatIsWrong) {
    struct Row {
        std::vector<const char*> argv;
        const char* message;
    } rows[] = {
        {{}, "no command given"},
        {{"fly"}, "unknown command 'fly'"},
        {{"pid"}, "missing subcommand"},
        {{"move", "1", "--speedy", "3"}, "unknown option '--speedy'; did you mean --speed?"},
        {{"move", "1", "--speed"}, "option '--speed' needs a value N"},
        {{"move", "1", "--wait=yes"}, "option '--wait' takes no value"},
        {{"move", "1", "-x"}, "unknown option '-x'"},
        {{"pid", "get", "--speed", "1"}, "unknown option '--speed'"},  // options belong to their command
    };
    // The whole message is compared, so rewording one in the parser means changing its row here.
    for (const Row& r : rows) EXPECT_EQ(usageErrorOf(r.argv), r.message);
}

TEST(Args, PositionalValuesAreRangeChecked) {
    // Positions count from 0 after the command: speed is 0, 65536 is 1, 0x10 is 2 and x is 3.
    const Args a = parse({"pid", "set", "speed", "65536", "0x10", "x"});
    EXPECT_EQ(a.unsignedAt(2, "KI", 0xFFFF), 16u);
    try {
        a.unsignedAt(1, "KP", 0xFFFF);
        // Without this line a value one above the limit of 65535 could be accepted and the test
        // would still pass.
        ADD_FAILURE() << "65536 accepted";
    } catch (const UsageError& e) {
        EXPECT_STREQ(e.what(), "invalid KP '65536': expected a number from 0 to 65535");
    }
    EXPECT_THROW(a.unsignedAt(3, "KD", 0xFFFF), UsageError);
    // Four values are given, so position 4 is the first one missing.
    EXPECT_THROW(a.at(4, "KX"), UsageError);
    EXPECT_THROW(a.expectCount(3), UsageError);
    EXPECT_NO_THROW(a.expectCount(4));
}

}  // namespace
