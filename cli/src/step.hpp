// SPDX-License-Identifier: Apache-2.0
// The tool's commands as steps. A command's words are read into a step, checked, with every
// default applied, before anything is sent; the dispatcher (the command line, the dashboard) then
// runs the steps on a bus. Reading a step runs no command and sends no frame, so a whole '+' line
// is checked before its first frame goes out.
#pragma once

#include "args.hpp"
#include "context.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zucli {

// What a command line must know before its first frame goes out, gathered from its steps in turn:
// the changes to confirm on a real interface, the identifiers the receive filter admits besides
// the first, whether a step listens to the whole bus.
struct Preflight {
    uint8_t device = Context{}.device;  // the device the next step addresses: an identifier change moves it
    size_t parts = 1;    // how many commands the line joins with '+'
    std::vector<std::string> confirmations;
    std::vector<uint8_t> alsoAddressed;
    bool wholeBus = false;
};

// One checked command with its arguments, defaults applied.
struct Step {
    virtual ~Step() = default;
    Args args;  // the words it was read from: its place in the command tree, arguments and options
    // "pid set": the command as people type it.
    std::string name() const;
    // What the line must know of this step before anything is sent; a UsageError when the step
    // cannot stand where it stands (a dump to standard output joined with other commands).
    virtual void prepare(Preflight&) const {}
    // Runs the step: its exit status; a failure throws (CommandFailure, ToolFailure, Interruption).
    virtual int run(Context& ctx) const = 0;
};

// Parses one command's words, e.g. {"move","8000","--speed","50"} or {"pid","set",...}, into a
// checked step; throws the tool's UsageError (same messages as the command line) when wrong.
// No frame is sent and no handler runs while parsing. The common options (--device, --timeout,
// ...) are the Context's, not a step's: among the words they are unknown options.
std::unique_ptr<Step> parseStep(const std::vector<std::string>& words);

// Runs a checked step on ctx: the exit code the command line would give. A failure is reported
// as the command line reports it: on stderr, as JSON with ctx.json, or, when ctx.sink is set, as
// one record holding "error" (the object --json prints there) handed to the sink.
int runStep(Context& ctx, const Step& step);

// The command tree (its children in the order the help lists them) and the options every command takes.
const CommandSpec& commandTree();
const std::vector<OptionSpec>& commonOptions();
// The step of one parsed part of a command line (help asked for: none).
std::unique_ptr<Step> makeStep(const Args& args);

// ---- What every command is built from ----------------------------------------------------------

// A step made of a command's checked values (whatever Parse returns) and the function that runs
// them: a command's parser is  &stepOf<parseMove, runMove>. Values with a member
// prepare(Preflight&, const Args&) tell the line what it must know of them.
template <class Values, auto Run>
struct StepOf final : Step {
    Values values;
    void prepare(Preflight& p) const override {
        if constexpr (requires { values.prepare(p, args); }) values.prepare(p, args);
    }
    int run(Context& ctx) const override { return Run(ctx, values); }
};

template <auto Parse, auto Run>
std::unique_ptr<Step> stepOf(const Args& args) {
    using Values = decltype(Parse(args));
    auto step = std::make_unique<StepOf<Values, Run>>();
    step->values = Parse(args);
    step->args = args;
    return step;
}

// The values of a command that takes none.
struct NoValues {};
inline NoValues noValues(const Args&) { return {}; }

}  // namespace zucli
