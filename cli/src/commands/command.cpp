// SPDX-License-Identifier: Apache-2.0
#include "commands/command.hpp"

#if defined(_WIN32)
#include <io.h>
// _isatty promises no more than a non-zero value for yes, so the result is compared with 0.
#define STDOUT_IS_TERMINAL() (_isatty(_fileno(stdout)) != 0)
#else
#include <unistd.h>
#define STDOUT_IS_TERMINAL() (::isatty(STDOUT_FILENO) != 0)
#endif

#include <cstdio>
#include <stdexcept>

namespace zucli {

namespace {
const Field& fieldOf(uint8_t code, const std::string& name) {
    const Field* f = requestField(code, name);
    // A missing field is a mismatch between the program and its protocol table, not a mistake of
    // the user, hence a logic_error and no usage error.
    if (!f) throw std::logic_error("the protocol table has no field " + name + " in the request of code " + std::to_string(code));
    return *f;
}
}  // namespace

OptionSpec fieldOption(std::string name, std::string value, const std::string& before, uint8_t code, const std::string& field,
                       std::optional<Default> fallback, const std::vector<uint32_t>& only, const std::string& after) {
    const Field& f = fieldOf(code, field);
    const std::string expected = allowedText(f, only);
    // The check runs after this function has returned, so it keeps only by copy. f is held by
    // reference, which requires the table's fields to outlive the option.
    return numberOption(std::move(name), std::move(value), before + expected + after,
                        [&f, only](uint64_t v) { return allows(f, v, only); }, expected, std::move(fallback));
}

uint64_t requestArgument(const Args& args, size_t i, const char* what, uint8_t code, const std::string& field) {
    const Field& f = fieldOf(code, field);
    const std::string& text = args.at(i, what);
    int64_t v;
    // The order matters: v has a value only once parseNumber succeeds, and a negative one must be
    // refused before the cast, which would turn -1 into a huge number.
    if (!parseNumber(text, v) || v < 0 || !allows(f, static_cast<uint64_t>(v)))
        args.fail("invalid " + std::string(what) + " '" + text + "': expected " + allowedText(f));
    return static_cast<uint64_t>(v);
}

void claimStandardOutput(const Preflight& line, const Args& args, const std::string& what, bool binary) {
    // parts counts the commands on the line; with more than one, another command's record would
    // end up in the middle of the document.
    if (line.parts > 1)
        args.fail("'-' writes " + what + " to standard output, which then carries nothing else: run it on its own, or give a FILE");
    if (binary && STDOUT_IS_TERMINAL())
        args.fail("'-' writes " + what + " to standard output, which is a terminal: redirect it (... > FILE, | ...), or give a FILE");
}

Value deviceRecord(const Context& ctx) {
    Value v = Value::object();
    v.set("device", static_cast<unsigned>(ctx.device));
    return v;
}

// Returns ExitOk so that a command can end with return done(...).
int done(const Context& ctx, const std::string& what) {
    Value v = deviceRecord(ctx);
    v.set("done", what);
    ctx.print(v);
    return ExitOk;
}

std::string deviceText(const uint8_t* bytes, size_t size) {
    // The text is cut twice, first at the first zero byte, then at trailing spaces and 0xFF bytes.
    // The bytes 'V' '1' ' ' 0xFF 0 give "V1", while an 0xFF before a later letter stays and is
    // shown as \xFF.
    size_t end = 0;
    while (end < size && bytes[end] != 0) ++end;
    while (end > 0 && (bytes[end - 1] == ' ' || bytes[end - 1] == 0xFF)) --end;
    std::string out;
    for (size_t i = 0; i < end; ++i) {
        if (bytes[i] >= 0x20 && bytes[i] < 0x7F) {
            out += static_cast<char>(bytes[i]);
        } else {
            // The escape takes four characters and the terminator, so eight are enough.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", bytes[i]);
            out += buf;
        }
    }
    return out;
}

}  // namespace zucli
