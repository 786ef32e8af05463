// SPDX-License-Identifier: Apache-2.0
// Maintenance: storing the live settings, and the restart.
#include "commands/maintenance.hpp"

#include "commands/command.hpp"

namespace zucli {

// Persist and apply: the device stores its live settings (loop gains, protection, modes, rates) so
// that a reset or a power cycle keeps them. The reply's data[1] is the success flag; its data[2]
// the device's own word (the virtual gripper counts its saves there).
unsigned saveSettings(Context& ctx) {
    uint16_t word = 0;
    const std::string what = "saving the settings of device " + std::to_string(ctx.device);
    ctx.check(ZuGripper_PersistAndApplyGripperSettings(ctx.bus, ctx.device, &word, ctx.timeout), what);
    if ((word & 0xFF) == 0)
        throw CommandFailure(what, ZU_RESULT_REFUSED,
                             "device " + std::to_string(ctx.device) +
                                 " answered the save with flag 0: it did not store its settings, and a reset brings back the "
                                 "previously saved ones; check its state (status) and try again");
    return word >> 8;
}

namespace {

int runSave(Context& ctx, const NoValues&) {
    const unsigned word = saveSettings(ctx);
    Value v = deviceRecord(ctx);
    v.set("done", "settings saved").set("device_word", word);
    ctx.print(v);
    return ExitOk;
}

int runReset(Context& ctx, const NoValues&) {
    ctx.check(ZuFunc_Reset(ctx.bus, ctx.device, ctx.timeout), "resetting the device");
    return done(ctx, "reset");
}

}  // namespace

std::vector<CommandSpec> maintenanceCommands() {
    using C = CommandSpec;
    return {
        C{"save", "", "store the device's present settings so that a reset or power cycle keeps them", {}, {}, stepOf<noValues, runSave>},
        C{"reset", "", "restart the device (settings not saved with 'save' are lost)", {}, {}, stepOf<noValues, runReset>},
    };
}

}  // namespace zucli
