// SPDX-License-Identifier: Apache-2.0
// Command-line parsing: a tree of commands, each with its own options and positional arguments,
// plus options common to every command. Options may stand anywhere after the program name;
// "-h" or "--help" at any level prints that level's help.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zucli {

struct Args;
struct Step;

// What an option that takes a number accepts, and what the command uses without it: declared once,
// with the option, for the parser (Args::number) and the help text (numberOption) alike.
struct NumberRule {
    uint64_t min = 0, max = 0;
    std::function<bool(uint64_t)> accepts;  // instead of min..max, when set (the values a request field takes)
    std::string expected;                   // in words, for the usage error: "a number from 1 to 100"
    std::optional<uint64_t> fallback;       // the value without the option; none: the command asks has()
};

struct OptionSpec {
    std::string name;   // without the leading "--"
    std::string value;  // placeholder of its value ("MS"), empty for a flag
    std::string help;
    bool hidden = false;
    std::optional<NumberRule> number;  // set for an option whose value is a number
};

// How the help shows an option's default: "(default 100)", "(default 0: the device's own)", or
// without the number, "(default: until interrupted)"; nothing when neither is to be shown.
struct Default {
    uint64_t value = 0;
    std::string note = {};   // after the number, or alone when the number is not shown
    bool showValue = true;
};

// An option taking a number from min to max; with a default, the help says it.
OptionSpec numberOption(std::string name, std::string value, std::string help, uint64_t min, uint64_t max,
                        std::optional<Default> fallback = std::nullopt);
// The same for a number whose accepted values accepts tells and expected names in words.
OptionSpec numberOption(std::string name, std::string value, std::string help, std::function<bool(uint64_t)> accepts,
                        std::string expected, std::optional<Default> fallback = std::nullopt);

struct CommandSpec {
    // Reads a command's checked words into the step that runs it (step.hpp); sends nothing.
    using Parser = std::unique_ptr<Step> (*)(const Args&);
    std::string name;
    std::string usage;  // positional arguments, e.g. "POSITION"
    std::string summary;
    std::vector<OptionSpec> options;
    std::vector<CommandSpec> children;
    Parser parse = nullptr;
    std::string details;  // extra help text, printed after the options
    // Runs alone, on no device bus of the tool's own (decode reads a file, monitor only listens).
    bool standalone = false;
    // A command this build does not have: why, given as a usage error as soon as its name is read.
    std::string leftOut;
};

// A bad command line: what was wrong, and the command whose usage to print.
struct UsageError : std::runtime_error {
    UsageError(const std::string& message, const std::vector<const CommandSpec*>& where)
        : std::runtime_error(message), path(where) {}
    std::vector<const CommandSpec*> path;
};

struct Args {
    std::vector<const CommandSpec*> path;  // root first, the command to run last
    // The options every command takes: parseArgs' common, which outlives the Args (a static list).
    const std::vector<OptionSpec>* common = nullptr;
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;
    bool help = false;

    bool has(const std::string& name) const { return options.count(name) != 0; }
    std::string get(const std::string& name, const std::string& fallback = {}) const;
    const CommandSpec& command() const { return *path.back(); }

    // Positional argument i, or a usage error naming it.
    const std::string& at(size_t i, const char* what) const;
    // Exactly n positional arguments, or a usage error naming the first one missing.
    void expectCount(size_t n) const;
    // As many positional arguments as the command's usage names (optional ones in brackets).
    void checkCount() const;

    // Numbers in decimal or 0x hex, range-checked; the name is used in the error message.
    uint64_t unsignedAt(size_t i, const char* what, uint64_t max) const;
    int64_t signedAt(size_t i, const char* what, int64_t min, int64_t max) const;
    // The number option name as its declaration checks it, or the declared default when it is not given.
    uint64_t number(const std::string& name) const;
    [[noreturn]] void fail(const std::string& message) const { throw UsageError(message, path); }
};

// Parses argv[1..] against the tree whose root is root, with the common options.
Args parseArgs(const CommandSpec& root, const std::vector<OptionSpec>& common, int argc, const char* const* argv);

// The option called name (without its dashes): a common one, or one of a command on path.
const OptionSpec* findOption(const std::string& name, const std::vector<OptionSpec>& common,
                             const std::vector<const CommandSpec*>& path);

// Parses a number in decimal or 0x hex; false unless the whole text is one.
bool parseNumber(const std::string& text, int64_t& out);

// Help of the command at the end of path.
std::string helpText(const std::vector<const CommandSpec*>& path, const std::vector<OptionSpec>& common);
// One-line usage of the command at the end of path.
std::string usageLine(const std::vector<const CommandSpec*>& path);

}  // namespace zucli
