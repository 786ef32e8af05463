// SPDX-License-Identifier: Apache-2.0
#include "report.hpp"

#include <ZuGripperLib.h>

#include <algorithm>

namespace zucli {

// Codes from ZU_RESULT_TIMEOUT up map one to one: 253 gives 10 + (253 - 250) = 13. Anything lower
// gives ExitInternal, and that includes ZU_RESULT_OK, so the caller must sort out success first.
int exitForResult(uint8_t result) {
    if (result >= ZU_RESULT_TIMEOUT) return ExitResultBase + (result - ZU_RESULT_TIMEOUT);
    return ExitInternal;  // the library returns no other non-zero code
}

std::string exitTable() {
    std::string out =
        "Exit status:\n"
        "  0   success\n"
        "  1   internal error of the tool\n"
        "  2   bad command line\n"
        "  3   a file could not be read or written\n"
        "  4   the transport could not be opened\n"
        "  5   the device answered, but not as the protocol requires\n"
        "  6   the device did not finish in time (--wait, status --watch)\n"
        "  7   the device cannot act (motion disabled, brake engaged, a fault pending) or did not take a move\n"
        "  130 interrupted (Ctrl-C; 143 for SIGTERM): the command in progress was stopped safely\n";
    // The rows rely on the result codes being consecutive. The counter is wider than the codes
    // because ZU_RESULT_BUSY is 255: a uint8_t would wrap to 0 and the loop would not end.
    for (unsigned r = ZU_RESULT_TIMEOUT; r <= ZU_RESULT_BUSY; ++r) {
        std::string name = ZuResultName(static_cast<uint8_t>(r));
        std::string line = "  " + std::to_string(exitForResult(static_cast<uint8_t>(r))) + "  " + name;
        // Pads to column 20, but keeps at least one space after a long name: a 13-letter name
        // makes 6 + 13 = 19 characters and gets one space, a longer one pushes its text to the
        // right.
        line.resize(std::max<size_t>(line.size() + 1, 20), ' ');
        line += "(" + std::to_string(r) + ") " + ZuResultText(static_cast<uint8_t>(r));
        out += line + "\n";
    }
    // The 13 here is fixed text and has to stay equal to what exitForResult gives for
    // ZU_RESULT_MALFORMED.
    out += "A reply that comes with a code no command uses (damaged on the way) is no reply to the library,\n"
           "which waits until its timeout; the tool then reports it as malformed (13), not as a timeout.\n";
    return out;
}

// The timeout appears only in the sentence for ZU_RESULT_TIMEOUT, the transport only there and for
// a failed send. A code without a sentence of its own is shown as its number.
std::string describeResult(uint8_t result, unsigned device, unsigned timeoutMs, const std::string& transport) {
    const std::string dev = "device " + std::to_string(device);
    switch (result) {
    case ZU_RESULT_TIMEOUT:
        return "no reply from " + dev + " within " + std::to_string(timeoutMs) + " ms (is it powered, on " + transport +
               ", and addressed as " + std::to_string(device) + "? 'zugripper scan' lists who answers; --timeout gives it longer)";
    case ZU_RESULT_REFUSED: return dev + " refused the command ('zugripper status' shows whether it can act now)";
    case ZU_RESULT_NULL_ARGUMENT: return "the library rejected an argument of the call";
    case ZU_RESULT_MALFORMED:
        return "reply malformed: " + dev + " answered with a wrong code or too few bytes (a device of another kind, or firmware "
               "this tool does not know?)";
    case ZU_RESULT_SEND_FAILED: return "the transport " + transport + " refused to send the frame (is the interface up?)";
    case ZU_RESULT_BUSY: return "no free hook slot on the bus (too many waits at once: run one command at a time)";
    default: return "result " + std::to_string(result);
    }
}

}  // namespace zucli
