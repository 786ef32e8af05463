// SPDX-License-Identifier: Apache-2.0
// Command-line parsing: a tree of commands, each with its own options and positional arguments,
// plus options common to every command. Options may stand anywhere after the program name;
// "-h" or "--help" at any level prints that level's help.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace zucli {

struct Context;
struct Args;

struct OptionSpec {
    std::string name;   // without the leading "--"
    std::string value;  // placeholder of its value ("MS"), empty for a flag
    std::string help;
    bool hidden = false;
};

struct CommandSpec {
    using Handler = int (*)(Context&, const Args&);
    std::string name;
    std::string usage;  // positional arguments, e.g. "POSITION"
    std::string summary;
    std::vector<OptionSpec> options;
    std::vector<CommandSpec> children;
    Handler run = nullptr;
    std::string details;  // extra help text, printed after the options
    // Runs alone, on no device bus of the tool's own (decode reads a file, monitor only listens).
    bool standalone = false;
};

// A bad command line: what was wrong, and the command whose usage to print.
struct UsageError : std::runtime_error {
    UsageError(const std::string& message, const std::vector<const CommandSpec*>& where)
        : std::runtime_error(message), path(where) {}
    std::vector<const CommandSpec*> path;
};

struct Args {
    std::vector<const CommandSpec*> path;  // root first, the command to run last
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
    uint64_t unsignedOption(const std::string& name, uint64_t fallback, uint64_t max) const;
    // The same with a lower bound, which the message names too.
    uint64_t unsignedOptionIn(const std::string& name, uint64_t fallback, uint64_t min, uint64_t max) const;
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
