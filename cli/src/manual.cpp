// SPDX-License-Identifier: Apache-2.0
#include "manual.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace zucli {

namespace {

// Turns one tree of command specs into a JSON help record, a roff manual page and shell completion
// words. helpValue describes the command at the end of a path. manPage walks the tree depth first
// through manCommands and cuts the root's details into sections at their headings. completions
// replays the words already typed to find which command, option value or argument the last word
// belongs to, then keeps the candidates that start with it. The helpers pass around pointers into
// the caller's specs, so the tree must stay alive and unchanged during a call.
Value optionsValue(const std::vector<OptionSpec>& options) {
    Value list = Value::array();
    for (const auto& o : options) {
        if (o.hidden) continue;
        Value v = Value::object();
        v.set("name", "--" + o.name).set("value", o.value).set("help", o.help);
        list.push(v);
    }
    return list;
}

// Text for roff: backslashes escaped, hyphens as minus signs, no line starting with a control
// character.
std::string roff(const std::string& text) {
    std::string out;
    bool lineStart = true;
    for (char c : text) {
        // The zero-width \& keeps roff from taking a leading dot or quote as a request, so ".5 s"
        // at the start of a line becomes "\&.5 s" and prints unchanged.
        if (lineStart && (c == '.' || c == '\'')) out += "\\&";
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else out += c;
        lineStart = c == '\n';
    }
    return out;
}

void manOptions(std::string& out, const std::vector<OptionSpec>& options) {
    for (const auto& o : options) {
        if (o.hidden) continue;
        // The leading dashes are written already escaped; name, value and help go through roff()
        // once each. A name "wait-limit" with value "MS" gives the tag line ".B \-\-wait\-limit
        // \fIMS\fR", and the help below it becomes the indented body of .TP.
        out += ".TP\n.B \\-\\-" + roff(o.name) + (o.value.empty() ? "" : " \\fI" + roff(o.value) + "\\fR") + "\n" + roff(o.help) + "\n";
    }
}

// The recursion shares one path vector: each level pushes a child, recurses and pops, so the
// caller gets path back as it was. It must hold at least the root on entry.
void manCommands(std::string& out, std::vector<const CommandSpec*>& path) {
    const CommandSpec& c = *path.back();
    // A path of one is the root itself, which gets no subsection; its name is skipped below too,
    // so root, pid, set is titled "pid set".
    if (path.size() > 1) {
        std::string name;
        for (size_t i = 1; i < path.size(); ++i) name += (i > 1 ? " " : "") + path[i]->name;
        out += ".SS " + roff(name + (c.usage.empty() ? "" : " " + c.usage)) + "\n" + roff(c.summary) + "\n";
        if (!c.options.empty()) {
            out += ".RS\n";
            manOptions(out, c.options);
            out += ".RE\n";
        }
    }
    for (const auto& child : c.children) {
        path.push_back(&child);
        manCommands(out, path);
        path.pop_back();
    }
}

// Exact match only; the pointer returned points into c.children and is null when no child has the
// name.
const CommandSpec* child(const CommandSpec& c, const std::string& name) {
    for (const auto& k : c.children)
        if (k.name == name) return &k;
    return nullptr;
}

const OptionSpec* option(const std::string& word, const std::vector<OptionSpec>& common,
                         const std::vector<const CommandSpec*>& path) {
    if (word.rfind("--", 0) != 0) return nullptr;
    // Cuts off the dashes and any "=value": in "--can=can0" the '=' is at 5, so 3 characters from
    // index 2 give "can".
    const std::string name = word.substr(2, word.find('=') == std::string::npos ? std::string::npos : word.find('=') - 2);
    return findOption(name, common, path);
}

}  // namespace

// The path runs from the root to the command described and must not be empty, since its last
// element is read at once.
Value helpValue(const std::vector<const CommandSpec*>& path, const std::vector<OptionSpec>& common) {
    const CommandSpec& c = *path.back();
    std::string name;
    for (const CommandSpec* p : path) name += (name.empty() ? "" : " ") + p->name;
    Value commands = Value::array();
    for (const auto& k : c.children) {
        Value v = Value::object();
        v.set("name", k.name).set("usage", k.usage).set("summary", k.summary);
        commands.push(v);
    }
    Value v = Value::object();
    v.set("ok", true)
        .set("command", name)
        .set("usage", usageLine(path))
        .set("summary", c.summary)
        .set("commands", commands)
        .set("options", optionsValue(c.options))
        .set("common_options", optionsValue(common))
        .set("help", helpText(path, common));
    return v;
}

namespace {

// Command lines a person starts from, each with what it does.
struct Example {
    // Both strings are ready-made roff: manPage appends them without calling roff(), so hyphens
    // meant as minus signs must be escaped here. Passing them through roff() would turn each "\-"
    // into "\e\-" and print the backslash.
    const char* line;
    const char* what;
};
constexpr Example kExamples[] = {
    {"zugripper info", "version, serial code and motor information of the virtual gripper (without \\-\\-can or ZUGRIPPER_CAN nothing leaves the machine)"},
    {"zugripper enable + home \\-\\-wait + move 8000 \\-\\-wait + status", "a chain on one bus: enable, home, move, and the status at the end"},
    {"zugripper \\-\\-can can0 scan", "every identifier that answers on can0, with firmware version and serial code"},
    {"zugripper \\-\\-can can0 \\-\\-device 5 upgrade firmware.bin", "writes a firmware image, after asking on the terminal"},
    {"zugripper \\-\\-json \\-\\-trace traffic.log pid get position", "the position-loop gains as JSON, with every frame in a candump log"},
    {"zugripper pid set position 400 10 1 + enable + pid step 6000 \\-\\-plot step.svg + save",
     "new gains, their step response drawn into step.svg, and the gains stored"},
    {"ZUGRIPPER_CAN=can0 ZUGRIPPER_DEVICE=7 zugripper status", "device 7 on can0 without \\-\\-can and \\-\\-device"},
    {"candump \\-L can0 | zugripper decode \\- \\-\\-stats", "the traffic on can0 decoded as it comes, with the figures at the end"},
    {"zugripper serve \\-\\-can vcan0", "the virtual gripper as a device on vcan0, for other programs to talk to"},
};

}  // namespace

std::string manPage(const CommandSpec& root, const std::vector<OptionSpec>& common, const std::string& version) {
    std::string out = ".TH ZUGRIPPER 1 \"\" \"zugripper " + roff(version) + "\" \"User Commands\"\n";
    out += ".SH NAME\nzugripper \\- " + roff(root.summary) + "\n";
    out += ".SH SYNOPSIS\n.B zugripper\n[\\fIcommon options\\fR] \\fICOMMAND\\fR [\\fIoptions\\fR] [\\fIarguments\\fR] "
           "[\\fB+\\fR \\fICOMMAND\\fR ...]\n";
    out += ".SH DESCRIPTION\n";
    // The root's details end with the environment and the exit-status table, each a section here.
    const size_t environment = root.details.find("Environment:");
    const size_t table = root.details.find("Exit status:");
    // A heading that is not found gives npos, the largest size_t, so min picks whichever heading
    // comes first, and with neither present the whole text is the description.
    const std::string details = root.details.substr(0, std::min(environment, table));
    // .nf keeps the line breaks of the text as written. The text has to end in a newline, because
    // .fi is appended directly and is a request only at the start of a line.
    out += ".nf\n" + roff(details) + ".fi\n";
    out += ".SH COMMANDS\n";
    std::vector<const CommandSpec*> path{&root};
    manCommands(out, path);
    out += ".SH COMMON OPTIONS\n";
    manOptions(out, common);
    // Written by hand rather than taken from an option list, as completions does with --help; an
    // entry of that name in common would appear twice.
    out += ".TP\n.B \\-h, \\-\\-help\nthe help of the command it follows\n";
    if (environment != std::string::npos) {
        const size_t from = environment + std::string("Environment:\n").size();
        // The section runs from after its heading up to the exit-status table, or to the end of
        // the text when there is no table.
        out += ".SH ENVIRONMENT\n.nf\n" + roff(root.details.substr(from, table == std::string::npos ? table : table - from)) + ".fi\n";
    }
    out += ".SH FILES\n.TP\n.I $XDG_CONFIG_HOME/zugripper/config\n"
           "defaults of \\-\\-can, \\-\\-device and \\-\\-timeout (~/.config/zugripper/config when XDG_CONFIG_HOME is not set)\n"
           ".TP\n.I /usr/share/doc/zugripperlib/\n"
           "the documents (/usr/local/share/doc/zugripperlib/ after a default cmake \\-\\-install): cli.md, the tool in full "
           "(faults of the virtual gripper, trace format, decode); virtual\\-gripper.md, what the virtual gripper does; "
           "guide.md, performance.md, ports.md and examples/ for programs that use the library\n";
    if (table != std::string::npos) {
        out += ".SH EXIT STATUS\n.nf\n" + roff(root.details.substr(table + std::string("Exit status:\n").size())) + ".fi\n";
    }
    out += ".SH EXAMPLES\n";
    for (const Example& e : kExamples) out += ".TP\n.B " + std::string(e.line) + "\n" + e.what + "\n";
    out += ".SH SEE ALSO\n.BR candump (1),\n.BR ip (8),\n.BR ip\\-link (8)\n";
    return out;
}

namespace {

// What a value of this placeholder can be, for the completion: the names it takes, or the shell's
// file names (kFiles), or nothing for a number.
const char* const kFiles = "@files";

std::vector<std::string> placeholderValues(const std::string& placeholder);

// The CAN interfaces the kernel has (type 280 in /sys/class/net), sorted.
std::vector<std::string> canInterfaces() {
    std::vector<std::string> names;
    const char* override = std::getenv("ZUCLI_SYS_CLASS_NET");  // tests give a folder of their own
    // An override that is set but empty counts as not set.
    const std::filesystem::path root = override && override[0] ? override : "/sys/class/net";
    std::error_code error;
    // With the error_code overload a folder that can't be opened gives an empty range instead of
    // an exception, so completion then simply offers no interfaces.
    for (const auto& entry : std::filesystem::directory_iterator(root, error)) {
        std::ifstream type(entry.path() / "type");
        int value = 0;
        // An entry whose type file is missing or doesn't start with a number fails the extraction
        // and is skipped.
        if (type >> value && value == 280) names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> placeholderValues(const std::string& placeholder) {
    std::string p = placeholder;
    // Brackets mark an optional argument; dropping the first and last characters makes "[FILE]"
    // the same as "FILE".
    if (!p.empty() && p.front() == '[') p = p.substr(1, p.size() - 2);
    if (p == "IFACE") return canInterfaces();
    if (p.find('|') != std::string::npos) {
        // Alternatives: "position|speed|current", or "FILE|-".
        std::vector<std::string> names;
        size_t begin = 0;
        for (;;) {
            const size_t bar = p.find('|', begin);
            // For the last alternative bar is npos, and the huge length makes substr stop at the
            // end of the string.
            const std::string name = p.substr(begin, bar - begin);
            // One FILE among the alternatives decides the whole answer: "FILE|-" returns only the
            // file marker, and "-" is not offered.
            if (name == "FILE") return {kFiles};
            names.push_back(name);
            if (bar == std::string::npos) break;
            begin = bar + 1;
        }
        return names;
    }
    if (p == "FILE" || p.find("FILE") != std::string::npos) return {kFiles};
    return {};
}

std::vector<std::string> usageWords(const std::string& usage) {
    std::vector<std::string> words;
    size_t begin = 0;
    while (begin < usage.size()) {
        size_t end = usage.find(' ', begin);
        if (end == std::string::npos) end = usage.size();
        // Skips the empty pieces between repeated spaces, so the index of a word stays the index
        // of the positional argument it describes.
        if (end > begin) words.push_back(usage.substr(begin, end - begin));
        begin = end + 1;
    }
    return words;
}

}  // namespace

std::string completions(const CommandSpec& root, const std::vector<OptionSpec>& common, const std::vector<std::string>& words) {
    if (words.empty()) return {};
    const std::string& current = words.back();
    std::vector<const CommandSpec*> path{&root};
    const OptionSpec* valueOf = nullptr;  // the option whose value the next word is
    size_t positional = 0;                // positional arguments of the command given so far
    // Stops before the last word, which is the one being completed and must not change the state.
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        const std::string& w = words[i];
        // This word was the value of the option before it, so it is neither a command nor a
        // positional argument. If valueOf is still set after the loop, the last word is that
        // value.
        if (valueOf) {
            valueOf = nullptr;
            continue;
        }
        // A "+" starts a new command in the chain, so matching begins again at the root with no
        // arguments counted.
        if (w == "+") {
            path.assign(1, &root);
            positional = 0;
            continue;
        }
        if (const OptionSpec* o = option(w, common, path)) {
            // "--can can0" leaves the value to the next word, while "--can=can0" already carries
            // it.
            if (!o->value.empty() && w.find('=') == std::string::npos) valueOf = o;
            continue;
        }
        // Subcommands are looked up only before the first positional argument; after that, a word
        // that happens to equal a command name still counts as an argument.
        if (const CommandSpec* next = positional == 0 ? child(*path.back(), w) : nullptr) path.push_back(next);
        else ++positional;
    }
    std::vector<std::string> candidates;
    if (valueOf) {
        // A placeholder without known values, such as a number, leaves the list empty and the
        // result is an empty string.
        candidates = placeholderValues(valueOf->value);
    } else if (current.rfind("-", 0) == 0 && current != "-") {
        for (const auto& o : common)
            if (!o.hidden) candidates.push_back("--" + o.name);
        for (const CommandSpec* c : path)
            for (const auto& o : c->options) candidates.push_back("--" + o.name);
        candidates.push_back("--help");
    } else if (!path.back()->children.empty()) {
        // Child names take precedence over the usage text, which is consulted only for a command
        // without children.
        for (const auto& k : path.back()->children) candidates.push_back(k.name);
    } else if (const auto names = usageWords(path.back()->usage); positional < names.size()) {
        // The count of arguments already given picks the usage word: with usage "A B" and one
        // argument typed, the candidates come from "B".
        candidates = placeholderValues(names[positional]);
    }
    // The marker has to go out before the prefix filter below, which would drop it as soon as part
    // of a file name such as "fi" is typed.
    if (candidates.size() == 1 && candidates.front() == kFiles) return std::string(kFiles) + "\n";
    std::string out;
    // An empty last word is a prefix of every candidate and lists them all; "po" against position,
    // speed and current leaves only position.
    for (const auto& c : candidates)
        if (c.rfind(current, 0) == 0) out += c + "\n";
    return out;
}

}  // namespace zucli
