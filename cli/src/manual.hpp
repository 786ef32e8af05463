// SPDX-License-Identifier: Apache-2.0
// The help text in other forms: as JSON (-h with --json), as the manual page built with the tool,
// and the words the bash completion offers. All come from the one command tree.
#pragma once

#include "args.hpp"
#include "value.hpp"

#include <string>
#include <vector>

namespace zucli {

// The help of the command at the end of path as a record: usage, summary, commands, options.
Value helpValue(const std::vector<const CommandSpec*>& path, const std::vector<OptionSpec>& common);

// The whole tree as a manual page (roff, man(7) macros).
std::string manPage(const CommandSpec& root, const std::vector<OptionSpec>& common, const std::string& version);

// Completions of the last of words (the words typed after the program name, the last one maybe
// empty), one per line: commands, options, and values where the tool knows them (loop names, the
// CAN interfaces of /sys/class/net for --can); the single line "@files" where a file name is
// asked; nothing for a number.
std::string completions(const CommandSpec& root, const std::vector<OptionSpec>& common, const std::vector<std::string>& words);

}  // namespace zucli
