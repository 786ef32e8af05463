// SPDX-License-Identifier: Apache-2.0
#include "manual.hpp"

namespace zucli {

namespace {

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
        out += ".TP\n.B \\-\\-" + roff(o.name) + (o.value.empty() ? "" : " \\fI" + roff(o.value) + "\\fR") + "\n" + roff(o.help) + "\n";
    }
}

void manCommands(std::string& out, std::vector<const CommandSpec*>& path) {
    const CommandSpec& c = *path.back();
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

const CommandSpec* child(const CommandSpec& c, const std::string& name) {
    for (const auto& k : c.children)
        if (k.name == name) return &k;
    return nullptr;
}

const OptionSpec* option(const std::string& word, const std::vector<OptionSpec>& common,
                         const std::vector<const CommandSpec*>& path) {
    if (word.rfind("--", 0) != 0) return nullptr;
    const std::string name = word.substr(2, word.find('=') == std::string::npos ? std::string::npos : word.find('=') - 2);
    return findOption(name, common, path);
}

}  // namespace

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

std::string manPage(const CommandSpec& root, const std::vector<OptionSpec>& common, const std::string& version) {
    std::string out = ".TH ZUGRIPPER 1 \"\" \"zugripper " + roff(version) + "\" \"User Commands\"\n";
    out += ".SH NAME\nzugripper \\- " + roff(root.summary) + "\n";
    out += ".SH SYNOPSIS\n.B zugripper\n[\\fIcommon options\\fR] \\fICOMMAND\\fR [\\fIoptions\\fR] [\\fIarguments\\fR] "
           "[\\fB+\\fR \\fICOMMAND\\fR ...]\n";
    out += ".SH DESCRIPTION\n";
    // The root's details end with the exit-status table, which has its own section.
    const std::string details = root.details.substr(0, root.details.find("Exit status:"));
    out += ".nf\n" + roff(details) + ".fi\n";
    out += ".SH COMMANDS\n";
    std::vector<const CommandSpec*> path{&root};
    manCommands(out, path);
    out += ".SH COMMON OPTIONS\n";
    manOptions(out, common);
    out += ".TP\n.B \\-h, \\-\\-help\nthe help of the command it follows\n";
    const size_t table = root.details.find("Exit status:");
    if (table != std::string::npos) {
        out += ".SH EXIT STATUS\n.nf\n" + roff(root.details.substr(table + std::string("Exit status:\n").size())) + ".fi\n";
    }
    out += ".SH SEE ALSO\n.BR candump (1),\n.BR ip (8)\n";
    return out;
}

std::string completions(const CommandSpec& root, const std::vector<OptionSpec>& common, const std::vector<std::string>& words) {
    if (words.empty()) return {};
    const std::string& current = words.back();
    std::vector<const CommandSpec*> path{&root};
    bool expectValue = false;
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        const std::string& w = words[i];
        if (expectValue) {
            expectValue = false;
            continue;
        }
        if (w == "+") {
            path.assign(1, &root);
            continue;
        }
        if (const OptionSpec* o = option(w, common, path)) {
            expectValue = !o->value.empty() && w.find('=') == std::string::npos;
            continue;
        }
        if (const CommandSpec* next = child(*path.back(), w)) path.push_back(next);
    }
    if (expectValue) return {};  // a value or a file name: the shell's own completion
    std::vector<std::string> candidates;
    if (current.rfind("-", 0) == 0) {
        for (const auto& o : common)
            if (!o.hidden) candidates.push_back("--" + o.name);
        for (const CommandSpec* c : path)
            for (const auto& o : c->options) candidates.push_back("--" + o.name);
        candidates.push_back("--help");
    } else if (!path.back()->children.empty()) {
        for (const auto& k : path.back()->children) candidates.push_back(k.name);
    } else {
        return {};
    }
    std::string out;
    for (const auto& c : candidates)
        if (c.rfind(current, 0) == 0) out += c + "\n";
    return out;
}

}  // namespace zucli
