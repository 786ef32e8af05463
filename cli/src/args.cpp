// SPDX-License-Identifier: Apache-2.0
#include "args.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace zucli {

// Turns the words of a command line into an Args and writes the usage and help texts from the same
// specs. parseArgs walks the words once, moving down the command tree and keeping options and
// positional arguments as plain text. Counts and numbers are checked only later, when checkCount,
// signedAt or number is called on the result. These report a bad word through fail, which throws a
// UsageError with the command path, the same kind of path usageLine and helpText take to describe
// a command.
bool parseNumber(const std::string& text, int64_t& out) {
    if (text.empty()) return false;
    size_t i = 0;
    bool negative = false;
    if (text[0] == '-' || text[0] == '+') {
        negative = text[0] == '-';
        i = 1;
    }
    int base = 10;
    // The prefix counts only with something after it: a bare "0x" stays decimal and fails on its
    // x. A leading zero alone changes nothing, so "010" is ten.
    if (text.size() > i + 2 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i >= text.size()) return false;
    // strtoull by itself would skip leading blanks and take a second sign, so "--5" or "+ 5" has
    // to be stopped here.
    for (size_t k = i; k < text.size(); ++k)
        if (!(base == 16 ? isxdigit(static_cast<unsigned char>(text[k])) : isdigit(static_cast<unsigned char>(text[k])))) return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long magnitude = std::strtoull(text.c_str() + i, &end, base);
    // The limit of 2^62 on either side keeps the cast and the negation below from overflowing. On
    // failure out keeps its old value.
    if (errno != 0 || *end != '\0' || magnitude > (1ull << 62)) return false;
    out = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

std::string Args::get(const std::string& name, const std::string& fallback) const {
    auto it = options.find(name);
    return it == options.end() ? fallback : it->second;
}

// The reference points into positional, so it lives no longer than this Args.
const std::string& Args::at(size_t i, const char* what) const {
    if (i >= positional.size()) fail(std::string("missing ") + what);
    return positional[i];
}

namespace {
// An empty text gives no words, which is how a command without usage comes to allow no positional
// argument in checkCount.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        const size_t j = text.find(' ', i);
        out.push_back(text.substr(i, j == std::string::npos ? std::string::npos : j - i));
        if (j == std::string::npos) break;
        i = j + 1;
    }
    return out;
}
}  // namespace

void Args::expectCount(size_t n) const {
    if (positional.size() > n) fail("unexpected argument '" + positional[n] + "'");
    if (positional.size() < n) {
        // The usage words serve as names by index: with usage "POSITION SPEED", n of 2 and one
        // argument given, the message is "missing SPEED".
        const auto names = words(command().usage);
        fail("missing " + (positional.size() < names.size() ? names[positional.size()] : std::string("argument")));
    }
}

void Args::checkCount() const {
    size_t required = 0, allowed = 0;
    for (const auto& w : words(command().usage)) {
        ++allowed;
        // Usage "A [B]" gives one required and two allowed. A bracketed argument has to be a
        // single word, since in "[A B]" the second word does not start with a bracket and would
        // count as required.
        if (w.front() != '[') ++required;
    }
    if (positional.size() > allowed) fail("unexpected argument '" + positional[allowed] + "'");
    // Called only when there are too few arguments, so expectCount is certain to throw and serves
    // here for its message.
    if (positional.size() < required) expectCount(required);
}

int64_t Args::signedAt(size_t i, const char* what, int64_t min, int64_t max) const {
    const std::string& text = at(i, what);
    int64_t v;
    // v has no value until parseNumber succeeds, so the parse must stay first in this chain.
    if (!parseNumber(text, v) || v < min || v > max)
        fail("invalid " + std::string(what) + " '" + text + "': expected a number from " + std::to_string(min) +
             " to " + std::to_string(max));
    return v;
}

uint64_t Args::unsignedAt(size_t i, const char* what, uint64_t max) const {
    // max has to fit into int64_t; the lower bound of 0 is what makes the cast of the result
    // lossless.
    return static_cast<uint64_t>(signedAt(i, what, 0, static_cast<int64_t>(max)));
}

namespace {
// Both callers set o.number first, as the default is stored in it. The value is stored even when
// showValue is false, so Args::number returns it although the help shows only the note.
OptionSpec withDefault(OptionSpec o, const std::optional<Default>& fallback) {
    if (fallback) {
        o.number->fallback = fallback->value;
        if (fallback->showValue) o.help += " (default " + std::to_string(fallback->value) + fallback->note + ")";
        else if (!fallback->note.empty()) o.help += " (" + fallback->note + ")";
    }
    return o;
}
}  // namespace

OptionSpec numberOption(std::string name, std::string value, std::string help, uint64_t min, uint64_t max,
                        std::optional<Default> fallback) {
    NumberRule rule;
    rule.min = min;
    rule.max = max;
    // The same words end the usage error in Args::number, so the message follows the limits by
    // itself.
    rule.expected = "a number from " + std::to_string(min) + " to " + std::to_string(max);
    return withDefault(OptionSpec{std::move(name), std::move(value), std::move(help), false, std::move(rule)}, fallback);
}

OptionSpec numberOption(std::string name, std::string value, std::string help, std::function<bool(uint64_t)> accepts,
                        std::string expected, std::optional<Default> fallback) {
    NumberRule rule;
    // min and max stay 0 and are not looked at, because Args::number prefers accepts whenever it
    // is set.
    rule.accepts = std::move(accepts);
    rule.expected = std::move(expected);
    return withDefault(OptionSpec{std::move(name), std::move(value), std::move(help), false, std::move(rule)}, fallback);
}

uint64_t Args::number(const std::string& name) const {
    static const std::vector<OptionSpec> none;
    const OptionSpec* o = findOption(name, common ? *common : none, path);
    // Asking for an undeclared option, or for one without a default, is a mistake in the program
    // and not in the command line, hence logic_error and not UsageError.
    if (!o || !o->number) throw std::logic_error("--" + name + " is declared as no number option");
    const NumberRule& rule = *o->number;
    if (!has(name)) {
        if (!rule.fallback) throw std::logic_error("--" + name + " has no default; ask has() first");
        return *rule.fallback;
    }
    const std::string text = get(name);
    int64_t v;
    // The sign is tested before the cast, since a negative number would otherwise turn into a huge
    // unsigned one and might pass accepts.
    const bool ok = parseNumber(text, v) && v >= 0 &&
                    (rule.accepts ? rule.accepts(static_cast<uint64_t>(v))
                                  : static_cast<uint64_t>(v) >= rule.min && static_cast<uint64_t>(v) <= rule.max);
    if (!ok) fail("invalid value '" + text + "' for --" + name + ": expected " + rule.expected);
    return static_cast<uint64_t>(v);
}

// Common options are searched first, then the commands from the root down, and the first match
// wins. The pointer leads into the given specs and is good only while they live.
const OptionSpec* findOption(const std::string& name, const std::vector<OptionSpec>& common,
                             const std::vector<const CommandSpec*>& path) {
    for (const auto& o : common)
        if (o.name == name) return &o;
    for (const CommandSpec* c : path)
        for (const auto& o : c->options)
            if (o.name == name) return &o;
    return nullptr;
}

namespace {

// Edits (insert, delete, replace, swap of neighbours) between two words.
size_t editDistance(const std::string& a, const std::string& b) {
    // d[i][j] is the distance between the first i letters of a and the first j of b; the first row
    // and column are distances to an empty word.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            // A swap costs one edit where two replacements would cost two: for "mvoe" and "move",
            // d[3][3] becomes d[1][1] + 1 = 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// "; did you mean move?" for a word one or two typing slips away from one of names (one for
// short words), or nothing.
std::string suggestion(const std::string& word, const std::vector<std::string>& names, const std::string& prefix = {}) {
    const std::string* best = nullptr;
    // Starts as the largest distance allowed and then shrinks to the best one found. A name at the
    // limit is taken only while there is no other, so among equally close names the first wins.
    size_t bestDistance = word.size() <= 4 ? 1 : 2;
    for (const auto& name : names) {
        const size_t d = editDistance(word, name);
        if (d <= bestDistance && (!best || d < bestDistance)) {
            best = &name;
            bestDistance = d;
        }
    }
    return best ? "; did you mean " + prefix + *best + "?" : std::string();
}

// Lets "-5" and "-.5" through as arguments; otherwise parseArgs would refuse them as unknown
// options.
bool looksLikeNumber(const std::string& s) { return s.size() > 1 && s[0] == '-' && (isdigit(static_cast<unsigned char>(s[1])) || s[1] == '.'); }

}  // namespace

Args parseArgs(const CommandSpec& root, const std::vector<OptionSpec>& common, int argc, const char* const* argv) {
    Args args;
    args.path.push_back(&root);
    args.common = &common;
    bool onlyPositional = false;
    for (int i = 1; i < argc; ++i) {
        const std::string token = argv[i];
        // After "--" words are no longer read as options, but they still go through the command
        // tree below, so they can name a subcommand.
        if (!onlyPositional && token == "--") {
            onlyPositional = true;
            continue;
        }
        // Parsing goes on after the flag, so "--help" before a subcommand still ends with that
        // subcommand's path, and later mistakes still throw.
        if (!onlyPositional && (token == "-h" || token == "--help")) {
            args.help = true;
            continue;
        }
        // A lone "-" is not an option and falls through to the commands and arguments.
        if (!onlyPositional && token.size() > 1 && token[0] == '-' && !looksLikeNumber(token)) {
            if (token.rfind("--", 0) != 0) throw UsageError("unknown option '" + token + "'", args.path);
            std::string name = token.substr(2), value;
            // Only the first equals sign splits, so "--name=a=b" has the value "a=b".
            const size_t eq = name.find('=');
            const bool inlineValue = eq != std::string::npos;
            if (inlineValue) {
                value = name.substr(eq + 1);
                name.resize(eq);
            }
            // args.path holds only the commands read so far, so a command's own option is known
            // only after the command's word.
            const OptionSpec* option = findOption(name, common, args.path);
            if (!option) {
                std::vector<std::string> names;
                for (const auto& o : common)
                    if (!o.hidden) names.push_back(o.name);
                for (const CommandSpec* c : args.path)
                    for (const auto& o : c->options) names.push_back(o.name);
                throw UsageError("unknown option '--" + name + "'" + suggestion(name, names, "--"), args.path);
            }
            if (option->value.empty()) {
                // Even "--name=" with nothing behind it is refused for a flag.
                if (inlineValue) throw UsageError("option '--" + name + "' takes no value", args.path);
            } else if (!inlineValue) {
                if (i + 1 >= argc) throw UsageError("option '--" + name + "' needs a value " + option->value, args.path);
                // The next word is taken unseen, whatever it starts with: this lets a value be
                // negative, and it also means that "--help" here is a value.
                value = argv[++i];
            }
            // A repeated option keeps its last value. A flag is stored with an empty text, which
            // is enough for has().
            args.options[name] = value;
            continue;
        }
        // As long as the current command has children, a word must name one of them; positional
        // arguments therefore begin only at a command without children.
        const CommandSpec& current = *args.path.back();
        if (!current.children.empty()) {
            const CommandSpec* next = nullptr;
            for (const auto& child : current.children)
                if (child.name == token) next = &child;
            if (!next) {
                std::vector<std::string> names;
                for (const auto& child : current.children) names.push_back(child.name);
                throw UsageError("unknown command '" + token + "'" + suggestion(token, names), args.path);
            }
            // The path is empty here, so whoever catches this must not hand it to usageLine or
            // helpText, which read its first or last entry.
            if (!next->leftOut.empty()) throw UsageError(next->leftOut, {});  // no usage of its own to show
            args.path.push_back(next);
            continue;
        }
        args.positional.push_back(token);
    }
    // With help asked for, a command that still needs a subcommand is a proper end, as its own
    // help lists the choices.
    if (!args.help && !args.path.back()->children.empty())
        throw UsageError(args.path.size() == 1 ? "no command given" : "missing subcommand", args.path);
    return args;
}

std::string usageLine(const std::vector<const CommandSpec*>& path) {
    std::string line = "usage: " + path.front()->name;
    for (size_t i = 1; i < path.size(); ++i) line += " " + path[i]->name;
    const CommandSpec& c = *path.back();
    // Up to four children are spelled out, as in "open|close ...", and more are shortened to keep
    // the usage on one line.
    if (c.children.size() > 4) {
        line += " COMMAND ...";
    } else if (!c.children.empty()) {
        line += " ";
        for (size_t i = 0; i < c.children.size(); ++i) line += (i ? "|" : "") + c.children[i].name;
        line += " ...";
    }
    if (!c.options.empty()) line += " [options]";
    if (!c.usage.empty()) line += " " + c.usage;
    return line;
}

namespace {
void appendOptions(std::string& out, const std::vector<OptionSpec>& options) {
    for (const auto& o : options) {
        if (o.hidden) continue;
        std::string left = "  --" + o.name + (o.value.empty() ? "" : " " + o.value);
        // Help texts start at column 24, which the hand-padded "-h, --help" line in helpText
        // matches; a longer left part pushes its text two blanks further instead of being cut.
        if (left.size() < 24) left.resize(24, ' ');
        else left += "  ";
        out += left + o.help + "\n";
    }
}
}  // namespace

std::string helpText(const std::vector<const CommandSpec*>& path, const std::vector<OptionSpec>& common) {
    const CommandSpec& c = *path.back();
    std::string out = usageLine(path) + "\n\n" + c.summary + "\n";
    if (!c.children.empty()) {
        out += "\nCommands:\n";
        for (const auto& child : c.children) {
            std::string left = "  " + child.name;
            if (left.size() < 18) left.resize(18, ' ');
            else left += "  ";
            out += left + child.summary + "\n";
        }
    }
    if (!c.options.empty()) {
        out += "\nOptions:\n";
        appendOptions(out, c.options);
    }
    out += "\nCommon options:\n";
    appendOptions(out, common);
    out += "  -h, --help            this help\n";
    // No newline is added after details, so the text ends just as its spec has it.
    if (!c.details.empty()) out += "\n" + c.details;
    return out;
}

}  // namespace zucli
