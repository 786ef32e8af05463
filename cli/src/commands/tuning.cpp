// SPDX-License-Identifier: Apache-2.0
// Drive tuning: the loop gains, the protection word and the communication mode. The step
// response (pid step) is in pid_step.cpp.
#include "commands/command.hpp"

namespace zucli {

namespace {

// ---- Loop gains ---------------------------------------------------------------------------------

struct Loop {
    // The same word is matched against the command line, put into error messages and used as the
    // key in the printed record, so renaming it changes all three.
    const char* name;
    // Both pointers have one signature for all loops, which lets runPidGet and runPidSet work on a
    // table row without a case per loop.
    ResultCode(ZU_CALL* get)(ServoBus*, uint8_t, PidGains*, uint16_t);
    ResultCode(ZU_CALL* set)(ServoBus*, uint8_t, const PidGains*, uint16_t);
};
// The order here is the order in which pid get without an argument reads and prints the loops. The
// rows have static storage, so a pointer to one stays valid from parsing to running.
constexpr Loop kLoops[] = {
    {"position", ZuGripper_GetMotorPositionPid, ZuGripper_SetMotorPositionPid},
    {"speed", ZuGripper_GetMotorSpeedPid, ZuGripper_SetMotorSpeedPid},
    {"current", ZuGripper_GetMotorCurrentPid, ZuGripper_SetMotorCurrentPid},
};

// Returns a reference into kLoops, not a copy: callers keep its address, and runPidGet compares by
// it. The match is exact, so "Speed" or "pos" ends in args.fail.
const Loop& loopNamed(const Args& args, const std::string& name) {
    for (const Loop& l : kLoops)
        if (name == l.name) return l;
    args.fail("unknown loop '" + name + "': expected position, speed or current");
}

Value gainsValue(const PidGains& g) {
    Value v = Value::object();
    v.set("kp", static_cast<unsigned>(g.kp)).set("ki", static_cast<unsigned>(g.ki)).set("kd", static_cast<unsigned>(g.kd));
    return v;
}

// The loop to read; null: all three.
const Loop* parsePidGet(const Args& args) { return args.positional.empty() ? nullptr : &loopNamed(args, args.positional[0]); }

int runPidGet(Context& ctx, const Loop* const& only) {
    Value v = deviceRecord(ctx);
    for (const Loop& l : kLoops) {
        // Comparing addresses is enough because parsePidGet took its pointer from this same table.
        if (only && only != &l) continue;
        PidGains g{};
        ctx.check(l.get(ctx.bus, ctx.device, &g, ctx.timeout), std::string("reading the ") + l.name + "-loop gains");
        v.set(l.name, gainsValue(g));
    }
    ctx.print(v);
    return ExitOk;
}

// What parsePidSet hands to runPidSet. loop points into kLoops and owns nothing; runPidSet
// dereferences it unchecked, relying on parsePidSet having set it.
struct Gains {
    const Loop* loop = nullptr;
    PidGains gains{};
};

// A gain takes every value of its 16 bits, in the drive's own scale.
constexpr uint64_t kGainMax = 0xFFFF;

Gains parsePidSet(const Args& args) {
    Gains g;
    g.loop = &loopNamed(args, args.positional[0]);
    // Index 0 is the loop's name, so the gains start at 1. The limit has to stay within 16 bits
    // for the cast to keep the value: 65535 fits, while 65536 would become 0.
    g.gains.kp = static_cast<uint16_t>(args.unsignedAt(1, "KP", kGainMax));
    g.gains.ki = static_cast<uint16_t>(args.unsignedAt(2, "KI", kGainMax));
    g.gains.kd = static_cast<uint16_t>(args.unsignedAt(3, "KD", kGainMax));
    return g;
}

// The record repeats the gains that were sent; nothing is read back from the device.
int runPidSet(Context& ctx, const Gains& g) {
    ctx.check(g.loop->set(ctx.bus, ctx.device, &g.gains, ctx.timeout), std::string("writing the ") + g.loop->name + "-loop gains");
    Value v = deviceRecord(ctx);
    v.set(g.loop->name, gainsValue(g.gains));
    ctx.print(v);
    return ExitOk;
}

// ---- Protection and communication mode ----------------------------------------------------------

int runProtectionGet(Context& ctx, const NoValues&) {
    uint16_t word = 0;
    ctx.check(ZuGripper_GetProtectionCfg(ctx.bus, ctx.device, &word, ctx.timeout), "reading the protection word");
    Value v = deviceRecord(ctx);
    v.set("protection", Value::hex(word, 4));
    ctx.print(v);
    return ExitOk;
}

uint16_t parseProtectionSet(const Args& args) { return static_cast<uint16_t>(args.unsignedAt(0, "VALUE", 0xFFFF)); }

int runProtectionSet(Context& ctx, const uint16_t& word) {
    ctx.check(ZuGripper_SetProtectionCfg(ctx.bus, ctx.device, word, ctx.timeout), "writing the protection word");
    // As with pid set, this shows the word from the command line, not one read back.
    Value v = deviceRecord(ctx);
    v.set("protection", Value::hex(word, 4));
    ctx.print(v);
    return ExitOk;
}

// The array keeps the order of the bytes, so its first element is the B0 that comm-mode set takes.
Value modeValue(const CommMode& m) {
    Value bytes = Value::array();
    for (uint8_t b : m.bytes) bytes.push(Value::hex(b, 2));
    return bytes;
}

int runCommModeGet(Context& ctx, const NoValues&) {
    CommMode mode{};
    ctx.check(ZuGripper_GetCommMode(ctx.bus, ctx.device, &mode, ctx.timeout), "reading the communication mode");
    Value v = deviceRecord(ctx);
    v.set("comm_mode", modeValue(mode));
    ctx.print(v);
    return ExitOk;
}

CommMode parseCommModeSet(const Args& args) {
    CommMode mode{};
    const char* names[] = {"B0", "B1", "B2", "B3"};
    // The position on the command line is the index in the mode: with 1 2 3 4, bytes[0] is 1 and
    // bytes[3] is 4.
    for (size_t i = 0; i < 4; ++i) mode.bytes[i] = static_cast<uint8_t>(args.unsignedAt(i, names[i], 255));
    return mode;
}

int runCommModeSet(Context& ctx, const CommMode& m) {
    // The call is given the address of this local copy since m is const, and the record below is
    // built from the copy as it stands after the call.
    CommMode mode = m;
    ctx.check(ZuGripper_SetCommMode(ctx.bus, ctx.device, &mode, ctx.timeout), "writing the communication mode");
    Value v = deviceRecord(ctx);
    v.set("comm_mode", modeValue(mode));
    ctx.print(v);
    return ExitOk;
}

}  // namespace

std::vector<CommandSpec> tuningCommands() {
    using C = CommandSpec;
    // Each stepOf pairs a parser with the run function that takes its result, so the two types
    // must change together. The help of pid set is built from kGainMax, the limit parsePidSet
    // applies, which keeps text and check in step.
    return {
        C{"pid", "", "motor loop gains", {}, {
              C{"get", "[position|speed|current]", "read the gains of one loop or of all three", {}, {}, stepOf<parsePidGet, runPidGet>},
              C{"set", "position|speed|current KP KI KD", "write the gains of one loop: KP, KI, KD 0 to " + std::to_string(kGainMax) + " each (the drive's own scale)",
                {}, {}, stepOf<parsePidSet, runPidSet>},
              pidStepCommand(),
          }},
        C{"protection", "", "the protection word", {}, {
              C{"get", "", "read the protection word", {}, {}, stepOf<noValues, runProtectionGet>},
              C{"set", "VALUE", "write the protection word", {}, {}, stepOf<parseProtectionSet, runProtectionSet>},
          }},
        C{"comm-mode", "", "the communication mode", {}, {
              C{"get", "", "read the four mode bytes", {}, {}, stepOf<noValues, runCommModeGet>},
              C{"set", "B0 B1 B2 B3", "write the four mode bytes", {}, {}, stepOf<parseCommModeSet, runCommModeSet>},
          }},
    };
}

}  // namespace zucli
