// The subcommands of tarnovel-model. Each returns the process exit status and writes
// results to stdout, errors to stderr.
#pragma once

#include "nn/net.h"

#include <string>
#include <vector>

namespace model_tool {

int info_command(const std::vector<std::string>& args);
int run_command(const std::vector<std::string>& args);
int bench_command(const std::vector<std::string>& args);

// Prints "tarnovel-model <command>: <message>" to stderr and returns 1.
int fail(const std::string& command, const std::string& message);
// The same for a command-line error, with a pointer to the command's help; returns 2.
int usage_error(const std::string& command, const std::string& message);

// Loads both files, or explains why not.
bool load_net(nn::Net& net, const std::string& param, const std::string& bin, std::string& error);

// The blob to use: the one asked for, else `preferred` if the net has it, else the net's only
// candidate.
bool pick_blob(const std::vector<std::string>& candidates, const std::string& asked, const std::string& preferred,
               const char* what, std::string& out, std::string& error);

} // namespace model_tool
