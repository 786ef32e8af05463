// SPDX-License-Identifier: Apache-2.0
// What every command of the tool is built from: its family's part of the command tree, the
// declaration helpers for options the protocol table checks, and the records the commands share.
#pragma once

#include "args.hpp"
#include "context.hpp"
#include "protocol.hpp"
#include "report.hpp"
#include "status_text.hpp"
#include "step.hpp"
#include "value.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zucli {

// The families' parts of the command tree, in the order the help lists them.
std::vector<CommandSpec> identityCommands();     // info, scan               identity.cpp
std::vector<CommandSpec> motionCommands();       // status ... clear-fault   motion.cpp
std::vector<CommandSpec> tuningCommands();       // pid, protection, comm-mode  tuning.cpp, pid_step.cpp
std::vector<CommandSpec> calibrationCommands();  // calibrate                calibration.cpp
std::vector<CommandSpec> transferCommands();     // log, upgrade             transfer.cpp
std::vector<CommandSpec> parameterCommands();    // set-id, set-rate         parameters.cpp
std::vector<CommandSpec> configCommands();       // config                   config.cpp
std::vector<CommandSpec> maintenanceCommands();  // save, reset              maintenance.cpp
std::vector<CommandSpec> busCommands();          // decode, monitor          bus.cpp
std::vector<CommandSpec> demoCommands();         // demo                     demo.cpp
std::vector<CommandSpec> serveCommands();        // serve                    serve.cpp
std::vector<CommandSpec> dashboardCommands();    // dashboard (when built)   dashboard/dashboard.cpp
CommandSpec pidStepCommand();                    // pid step                 pid_step.cpp

// An option whose value goes into field of code's request: the values the protocol table lets
// the device take there (narrowed to only, when the command sends some of them alone), in the
// help between before and after, and checked by Args::number.
OptionSpec fieldOption(std::string name, std::string value, const std::string& before, uint8_t code, const std::string& field,
                       std::optional<Default> fallback = std::nullopt, const std::vector<uint32_t>& only = {},
                       const std::string& after = {});
// Positional argument i, checked against field of code's request.
uint64_t requestArgument(const Args& args, size_t i, const char* what, uint8_t code, const std::string& field);

// The command writes what (a log, a settings file) to standard output, which must then carry
// nothing else, and be no terminal when what is binary; a usage error otherwise.
void claimStandardOutput(const Preflight& line, const Args& args, const std::string& what, bool binary);

// {"device": N}, the start of most records.
Value deviceRecord(const Context& ctx);
// {"device": N, "done": what}, printed.
int done(const Context& ctx, const std::string& what);
// Device text (firmware version, serial-number code): up to the first zero byte, trailing padding
// dropped, other bytes that are not printable shown as \xNN.
std::string deviceText(const uint8_t* bytes, size_t size);

}  // namespace zucli
