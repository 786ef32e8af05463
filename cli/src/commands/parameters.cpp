// SPDX-License-Identifier: Apache-2.0
// Device parameters: the identifier and the bus and status rates.
#include "commands/command.hpp"

#include <cstdio>
#include <optional>
#include <utility>

namespace zucli {

namespace {

// The reasons a device gives in the word of its refusal of an identifier change.
std::string idRefusalReason(uint32_t word) {
    // The word is the one ZuParam_SetID leaves in place of the key. An unlisted word still gets a
    // text, and runSetId prints the hex code beside it, so no reason is lost.
    switch (word) {
    case zu::protocol::kIdReserved: return "identifier 0 is reserved; choose 1 to 255";
    case zu::protocol::kIdWrongKey: return "wrong key; give the device's key with --key WORD";
    case zu::protocol::kIdBusy: return "the device is busy; try again when it is idle";
    default: return "a reason this tool does not know; see the device's documentation";
    }
}

// "1000000,5000000": two rates.
bool parseRatePair(const std::string& text, uint32_t& nominal, uint32_t& data) {
    // The split is at the first comma: 1000000,5000000 gives nominal 1000000 and data 5000000. Any
    // further comma stays in the second part, for parseNumber to judge.
    const size_t comma = text.find(',');
    int64_t n, d;
    // The order of the tests matters: without a comma there is no second part to cut out, and n
    // and d hold no value until parseNumber has filled them, so the range tests come last.
    if (comma == std::string::npos || !parseNumber(text.substr(0, comma), n) || !parseNumber(text.substr(comma + 1), d) ||
        n <= 0 || d <= 0 || n > 0xFFFFFFFFll || d > 0xFFFFFFFFll)
        return false;
    // Both numbers are now within 1 to 0xFFFFFFFF, so the casts lose nothing. On failure the
    // caller's variables stay untouched.
    nominal = static_cast<uint32_t>(n);
    data = static_cast<uint32_t>(d);
    return true;
}

// The parsed form of set-id: parseSetId fills it, prepare describes the change for confirmation,
// and runSetId carries it out.
struct SetId {
    uint8_t newId = 0;
    uint32_t key = 0;
    void prepare(Preflight& line, const Args&) const {
        // The text must be built before line.device changes below, so that it names the old
        // identifier: for device 1 and NEW_ID 5 it says to give device 1 the identifier 5.
        line.confirmations.push_back("give device " + std::to_string(line.device) + " the identifier " + std::to_string(newId) +
                                     " (it then answers only to " + std::to_string(newId) + ")");
        line.device = newId;  // the later parts of the command line address it
        line.alsoAddressed.push_back(newId);
    }
};

SetId parseSetId(const Args& args) {
    SetId s;
    s.newId = static_cast<uint8_t>(requestArgument(args, 0, "NEW_ID", ZU_CODE_SET_ID, "new_id"));
    // Without --key this is the option's default, 0. The option's range ends at 0xFFFFFFFF, so the
    // cast keeps every bit.
    s.key = static_cast<uint32_t>(args.number("key"));
    return s;
}

int runSetId(Context& ctx, const SetId& s) {
    const uint8_t newId = s.newId;
    // One variable serves both directions: the key goes in, and after a refusal it holds the
    // device's reason. It is a copy because s is const.
    uint32_t word = s.key;
    const std::string what = "setting the identifier of device " + std::to_string(ctx.device) + " to " + std::to_string(newId);
    const uint8_t result = ZuParam_SetID(ctx.bus, ctx.device, newId, &word, ctx.timeout);
    // A refusal is handled ahead of the general check, which is given only the result and could
    // not report the reason in word.
    if (result == ZU_RESULT_REFUSED) {
        // A refusal carries the device's 32-bit reason; the device keeps its identifier.
        char code[16];
        // The text takes 11 bytes with its terminator: 0x, eight digits and the null.
        std::snprintf(code, sizeof code, "0x%08X", word);
        throw CommandFailure(what, result,
                             "device " + std::to_string(ctx.device) + " refused the new identifier (reason " + code + ": " +
                                 idRefusalReason(word) + "); it keeps identifier " + std::to_string(ctx.device));
    }
    ctx.check(result, what);
    // The record is made while ctx.device still holds the old identifier; the new one goes in its
    // own field, new_device.
    Value v = deviceRecord(ctx);
    v.set("new_device", static_cast<unsigned>(newId));
    ctx.print(v);
    // The device answers from its new identifier at once; the commands that follow address it.
    ctx.device = newId;
    ctx.note("the device now answers as " + std::to_string(newId) + ": address it with --device " + std::to_string(newId) +
             " from now on");
    return ExitOk;
}

// An empty optional means the option was not given and that rate is left alone. This keeps
// --update 0, which turns periodic frames off, distinct from no --update at all.
struct Rates {
    std::optional<std::pair<uint32_t, uint32_t>> canfd;  // nominal, data
    std::optional<uint32_t> rs485;
    std::optional<uint16_t> update;
    void prepare(Preflight& line, const Args&) const {
        const std::string dev = "device " + std::to_string(line.device);
        if (canfd)
            line.confirmations.push_back("set the CAN FD rates of " + dev + " to " + std::to_string(canfd->first) + " and " +
                                         std::to_string(canfd->second) + " bit/s (this interface must then run at them to reach it)");
        if (rs485) line.confirmations.push_back("set the RS-485 rate of " + dev + " to " + std::to_string(*rs485) + " bit/s");
        // The update rate changes no way of reaching the device, and the next set-rate undoes it.
    }
};

Rates parseSetRate(const Args& args) {
    if (!args.has("canfd") && !args.has("rs485") && !args.has("update")) args.fail("give --canfd, --rs485 or --update");
    Rates r;
    if (args.has("canfd")) {
        uint32_t nominal = 0, data = 0;
        // This step checks only the form and the 32-bit range; whether the request allows the two
        // rates is decided by refusedValues below, whose empty answer means no objection.
        if (!parseRatePair(args.get("canfd"), nominal, data))
            args.fail("invalid --canfd '" + args.get("canfd") + "': expected NOMINAL,DATA in bit/s, such as 1000000,5000000");
        const std::string why = refusedValues(ZU_CODE_CANFD_RATE, {{"nominal", nominal}, {"data", data}});
        if (!why.empty()) args.fail("invalid --canfd '" + args.get("canfd") + "': " + why);
        r.canfd.emplace(nominal, data);
    }
    if (args.has("rs485")) r.rs485 = static_cast<uint32_t>(args.number("rs485"));
    if (args.has("update")) r.update = static_cast<uint16_t>(args.number("update"));
    return r;
}

// Applies the given rates in a fixed order: CAN FD, RS-485, update. The record gains fields only
// for those, so --rs485 alone adds rs485 and no canfd field.
int runSetRate(Context& ctx, const Rates& r) {
    Value v = deviceRecord(ctx);
    if (r.canfd) {
        const auto [nominal, data] = *r.canfd;
        ctx.check(ZuParam_SetCanFDBaudRate(ctx.bus, ctx.device, nominal, data, ctx.timeout), "setting the CAN FD rates");
        v.set("canfd_nominal", static_cast<unsigned long long>(nominal)).set("canfd_data", static_cast<unsigned long long>(data));
        // A simulated device has no interface to reconfigure, so the hint is left out there.
        if (!ctx.sim)
            ctx.note("device " + std::to_string(ctx.device) + " now expects " + std::to_string(nominal) + "," +
                     std::to_string(data) + " bit/s; set the interface to match: ip link set " + ctx.transport +
                     " type can bitrate " + std::to_string(nominal) + " dbitrate " + std::to_string(data) + " fd on");
    }
    if (r.rs485) {
        ctx.check(ZuParam_SetRS485BaudRate(ctx.bus, ctx.device, *r.rs485, ctx.timeout), "setting the RS-485 rate");
        v.set("rs485", static_cast<unsigned long long>(*r.rs485));
    }
    if (r.update) {
        ctx.check(ZuParam_SetUpateRate(ctx.bus, ctx.device, *r.update, nullptr, ctx.timeout), "setting the update rate");
        // The context is updated after the device's answer has been checked, so it follows the
        // rate the device was given.
        ctx.updateRate = *r.update;
        v.set("update", static_cast<unsigned>(*r.update));
    }
    ctx.print(v);
    return ExitOk;
}

}  // namespace

// Each entry joins a parser to its runner through stepOf, and the parser's return type is what the
// runner takes, so the two must change together. The limits in the help come from the same request
// codes the parsers check against.
std::vector<CommandSpec> parameterCommands() {
    using C = CommandSpec;
    return {
        C{"set-id", "NEW_ID", "give the device a new identifier, " + allowedText(ZU_CODE_SET_ID, "new_id") +
          " (later commands of the run address it)",
          {numberOption("key", "WORD", "the 32-bit word the device asks for with the change", 0, 0xFFFFFFFF, Default{0})}, {},
          stepOf<parseSetId, runSetId>},
        C{"set-rate", "", "set the bus rates and the status update rate",
          {{"canfd", "NOMINAL,DATA", "the CAN FD rates: nominal (arbitration) " + allowedText(ZU_CODE_CANFD_RATE, "nominal") +
                                         "; data " + allowedText(ZU_CODE_CANFD_RATE, "data")},
           fieldOption("rs485", "RATE", "the RS-485 rate: ", ZU_CODE_RS485_RATE, "rate"),
           fieldOption("update", "HZ", "periodic status frames per second: ", ZU_CODE_UPDATE_RATE, "rate", std::nullopt, {}, " (0: none)")},
          {}, stepOf<parseSetRate, runSetRate>},
    };
}

}  // namespace zucli
