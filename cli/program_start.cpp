// The shared start of the programs (see program_start.h).
#include "cli/program_start.h"

#include "cli/output_check.h"
#include "cli/version.h"

#include <iostream>
#include <string>

namespace tool_cli {

// Fills command_line and settles the cases that end a program early, in a fixed order: a parse
// error wins over --help, and --help over --version.
std::optional<int> start_program(CommandLine& command_line, int argc, char** argv, const char* program,
                                 void (*print_usage)(std::ostream&))
{
    std::string error;
    if (!command_line.parse(arguments_of(argc, argv), error)) {
        std::cerr << program << ": " << error << "\n";
        print_usage(std::cerr);
        return usage_error_status;
    }
    if (command_line.has("help")) {
        print_usage(std::cout);
        // The 0 becomes 1 if the usage text could not be written.
        return finish_output(program, 0);
    }
    if (command_line.has("version")) {
        print_version(program);
        return finish_output(program, 0);
    }
    return std::nullopt;
}

} // namespace tool_cli
