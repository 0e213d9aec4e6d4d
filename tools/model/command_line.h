// Options of one subcommand and the values they take.
#pragma once

#include "tools/common/command_line.h"

#include <string>

namespace model_tool {

// The project's command-line reader: "--name value", "--name=value", "-h", "--".
using tool_cli::CommandLine;

struct Shape
{
    int w = 0;
    int h = 0;
    int c = 0;
};

// "W,H,C" with positive sizes.
bool parse_shape(const std::string& text, Shape& out, std::string& error);
// A positive integer option.
bool parse_positive(const std::string& name, const std::string& text, int& out, std::string& error);

} // namespace model_tool
