// SPDX-License-Identifier: Apache-2.0
#include "defaults.hpp"

#include "args.hpp"
#include "ticks.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace zucli {

namespace {

struct Key {
    const char* option;
    const char* variable;  // null: the file only
};
// The order here is the order in which applyDefaults takes the defaults and reports them. The list
// of known keys in readConfig's message and the text of environmentText are written out separately
// and must change along with it.
constexpr Key kKeys[] = {{"can", "ZUGRIPPER_CAN"}, {"device", "ZUGRIPPER_DEVICE"}, {"timeout", nullptr}};

// Carriage return counts as white space, so a file with CRLF line ends reads the same as one with
// LF.
std::string trimmed(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

// Why value is no valid value of option, or empty.
std::string invalid(const std::string& option, const std::string& value) {
    int64_t n = 0;
    if (option == "device") {
        if (!parseNumber(value, n) || n < 0 || n > 255) return "expected a device identifier 0..255";
    } else if (option == "timeout") {
        if (!parseNumber(value, n) || n < 1 || n > kLongestTimeoutMs)
            return "expected a timeout of 1.." + std::to_string(kLongestTimeoutMs) + " ms";
    } else if (option == "can") {
        // An interface name as the kernel takes it: 1..15 characters, no slash, no white space.
        if (value.empty() || value.size() > 15 || value.find_first_of("/ \t:") != std::string::npos)
            return "expected the name of a CAN interface such as can0 (1..15 characters, no '/', ':' or space)";
    }
    return {};
}

struct FileValue {
    std::string value;
    unsigned line = 0;
};

// key = value lines; # starts a comment. Unknown keys and lines without '=' are errors, so that a
// mistyped key is not silently ignored.
std::map<std::string, FileValue> readConfig(const std::string& path) {
    std::map<std::string, FileValue> values;
    std::ifstream in(path);
    if (!in) {
        // A missing file, or a path that runs through something that is not a directory, means no
        // defaults. Other failures, such as a denied permission, are reported.
        if (errno == ENOENT || errno == ENOTDIR) return values;
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    }
    std::string line;
    unsigned n = 0;
    while (std::getline(in, line)) {
        ++n;
        // The comment is cut before the split, so "can = can0 # bus" becomes "can = can0", then
        // the key can and the value can0. A # inside a value ends it as well.
        const std::string text = trimmed(line.substr(0, line.find('#')));
        if (text.empty()) continue;
        const size_t eq = text.find('=');
        const std::string where = path + " line " + std::to_string(n);
        if (eq == std::string::npos) throw std::runtime_error(where + ": '" + text + "' is not KEY = VALUE");
        const std::string key = trimmed(text.substr(0, eq));
        bool known = false;
        for (const Key& k : kKeys) known = known || key == k.option;
        if (!known) throw std::runtime_error(where + ": unknown key '" + key + "' (known: can, device, timeout)");
        // Only the first '=' splits, and a repeated key keeps its last line. The value is not
        // checked here but in applyDefaults, and only if it is used.
        values[key] = {trimmed(text.substr(eq + 1)), n};
    }
    // getline ends the loop on a read error just as at the end of the file; without this test a
    // half-read file would pass as whole.
    if (in.bad()) throw std::runtime_error("cannot read " + path + ": read error");
    return values;
}

}  // namespace

std::string configFilePath() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored and HOME decides. An absolute one settles the path,
    // even if no file exists there.
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/zugripper/config";
    const char* home = std::getenv("HOME");
    if (home && home[0] != 0) return std::string(home) + "/.config/zugripper/config";
    return {};
}

// The file is read before any option is looked at, so a malformed line stops the run even when the
// command line gives every option. An invalid value throws only when it would be used; defaults
// taken before it are then already in given.
std::vector<TakenDefault> applyDefaults(std::map<std::string, std::string>& given, bool transportChosen, bool wantsDevice) {
    const std::string path = configFilePath();
    const auto file = path.empty() ? std::map<std::string, FileValue>{} : readConfig(path);
    std::vector<TakenDefault> taken;
    for (const Key& k : kKeys) {
        const std::string option = k.option;
        if (given.count(option)) continue;
        // Only the interface depends on the transport and on wantsDevice; device and timeout are
        // filled in for every run that lacks them.
        if (option == "can" && (transportChosen || !wantsDevice)) continue;
        TakenDefault d{option, {}, {}};
        const char* env = k.variable ? std::getenv(k.variable) : nullptr;
        // A variable set to the empty string counts as unset, so the file still gets its turn.
        // With ZUGRIPPER_DEVICE=7 and "device = 3" in the file, the value is 7 and the source
        // ZUGRIPPER_DEVICE.
        if (env && env[0] != 0) {
            d.value = env;
            d.source = k.variable;
        } else if (const auto it = file.find(option); it != file.end()) {
            d.value = it->second.value;
            d.source = path + " line " + std::to_string(it->second.line);
        } else {
            continue;
        }
        if (const std::string why = invalid(option, d.value); !why.empty())
            throw std::runtime_error("invalid " + option + " '" + d.value + "' from " + d.source + ": " + why);
        given[option] = d.value;
        taken.push_back(d);
    }
    return taken;
}

std::string environmentText() {
    return "Environment:\n"
           "  ZUGRIPPER_CAN=IFACE     talk to the device on IFACE, as --can IFACE, unless the command line\n"
           "                          chooses the transport (--can, --sim or a --sim-... option)\n"
           "  ZUGRIPPER_DEVICE=ID     the device identifier, as --device ID\n"
           "  The file $XDG_CONFIG_HOME/zugripper/config (default ~/.config/zugripper/config) may give\n"
           "  the same as 'can = IFACE', 'device = ID' and 'timeout = MS' lines (# starts a comment).\n"
           "  The command line wins over the environment, the environment over the file.\n";
}

}  // namespace zucli
