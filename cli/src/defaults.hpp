// SPDX-License-Identifier: Apache-2.0
// Defaults of the common options from outside the command line: the environment (ZUGRIPPER_CAN,
// ZUGRIPPER_DEVICE) and a file of the person's own ($XDG_CONFIG_HOME/zugripper/config, by default
// ~/.config/zugripper/config). The command line wins over both, the environment over the file.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace zucli {

// One default taken: the option (without its dashes), its value and where it came from, as a
// message names it ("ZUGRIPPER_CAN", "/home/x/.config/zugripper/config line 2").
struct TakenDefault {
    std::string option;
    std::string value;
    std::string source;
};

// The path of the configuration file (it need not exist); empty when neither XDG_CONFIG_HOME nor
// HOME says where it would be.
std::string configFilePath();

// Adds to given (the common options of the command line) the defaults that it lacks and returns
// them. The interface is taken only when nothing on the command line chose a transport
// (transportChosen) and the run talks to a device (wantsDevice). Throws std::runtime_error with a
// message naming the source for a value that is not valid or a file that cannot be read.
std::vector<TakenDefault> applyDefaults(std::map<std::string, std::string>& given, bool transportChosen, bool wantsDevice);

// The text for the help and the manual page: the variables, the file and the order.
std::string environmentText();

}  // namespace zucli
