// The start every program without Qt shares: read the command line, and answer --help and
// --version, so that a program's main() goes straight on to its own work.
#pragma once

#include "cli/command_line.h"

#include <optional>
#include <ostream>

namespace tool_cli {

// Parses the arguments into `command_line` (which must know the flags "help" and "version").
// Returns the status to exit with when that is all the program has to do: a command-line error
// (told on stderr with the usage, status 2), --help (the usage on stdout) or --version; nothing
// when the program goes on.
std::optional<int> start_program(CommandLine& command_line, int argc, char** argv, const char* program,
                                 void (*print_usage)(std::ostream&));

} // namespace tool_cli
