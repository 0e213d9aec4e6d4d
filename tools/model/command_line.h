// Options of one subcommand and the values they take.
#pragma once

#include "cli/command_line.h"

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
// The model files: --param and --bin as given, or with neither the default network
// (models/model.ncnn.param and .bin in the working directory, else in the installed data).
// False with `error` set when only one of the two is given.
bool model_files(const CommandLine& cl, std::string& param, std::string& bin, std::string& error);
// A positive integer option.
bool parse_positive(const std::string& name, const std::string& text, int& out, std::string& error);

} // namespace model_tool
