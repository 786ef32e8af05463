// SPDX-License-Identifier: Apache-2.0
// Failures the tool reports, and the exit status of each. Every result code of the library has
// its own status, so a script can tell a silent device from a refusing one:
//
//   0   success
//   1   internal error of the tool
//   2   bad command line (usage printed)
//   3   a file could not be read or written
//   4   the transport could not be opened
//   5   the device answered, but not as the protocol requires (e.g. a wrong upgrade position)
//   6   the device did not finish in time (a motion followed with --wait, the status frames)
//   7   the device cannot act: motion disabled, brake engaged or a fault pending
//   10  timeout        (250) no reply within the timeout
//   11  refused        (251) the device refused the command, or its reply was crowded out; also a
//                            refusal the device states in a reply's content (upgrade state 1,
//                            chunk position 0xFFFFFF, log upload state 0)
//   12  null-argument  (252) the library rejected an argument
//   13  malformed      (253) the reply was malformed
//   14  send-failed    (254) the transport refused to send the frame
//   15  busy           (255) no free hook slot
#pragma once

#include <ZuGripperLib.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace zucli {

enum Exit : int {
    ExitOk = 0,
    ExitInternal = 1,
    ExitUsage = 2,
    ExitFile = 3,
    ExitTransport = 4,
    ExitProtocol = 5,
    ExitUnfinished = 6,
    ExitDeviceState = 7,
    ExitResultBase = 10,  // + (result code - 250)
};

// Exit status of a non-zero result code of the library.
int exitForResult(uint8_t result);

// The exit-status table as printed in the help.
std::string exitTable();

// What the tool was doing, the device, and the result code a library call returned.
struct CommandFailure : std::runtime_error {
    CommandFailure(std::string what, uint8_t code, const std::string& message)
        : std::runtime_error(message), attempted(std::move(what)), result(code) {}
    std::string attempted;
    uint8_t result;
};

// A failure that is not a library result: a file, the transport, a device breaking the protocol.
struct ToolFailure : std::runtime_error {
    ToolFailure(int status, std::string what, const std::string& message)
        : std::runtime_error(message), exitStatus(status), attempted(std::move(what)) {}
    int exitStatus;
    std::string attempted;
};

// The sentence people read for a result code, e.g. "no reply from device 5 within 100 ms".
std::string describeResult(uint8_t result, unsigned device, unsigned timeoutMs, const std::string& transport);

}  // namespace zucli
