// Running a program from a test: the program and its arguments are handed over as they are (no
// shell, so nothing to quote), with the environment changed only where asked, and its exit
// status and both output streams are collected.
//
// The runtime's and the detector's tests build without Qt, so this is not QProcess; it takes
// the same care (argument vector, no shell) on the system's own calls.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

struct ProgramRun
{
    int exit_code = -1; // the program's exit status; -1 when it did not start or ended on a signal
    std::string out;    // its standard output
    std::string err;    // its standard error, or why it did not start
};

struct ProgramOptions
{
    // Variables set (or, with an empty value, removed) for the program only.
    std::vector<std::pair<std::string, std::string>> environment;
    // Its working directory; empty: the test's own.
    std::filesystem::path directory;
    // Given on its standard input (which is otherwise empty).
    std::string input;
    // Where its standard output goes instead of being collected (a full device, say).
    std::filesystem::path output_to;
};

// Runs `program` (a path, or a name looked up in PATH) with `arguments` and waits for it.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& arguments,
                       const ProgramOptions& options = {});

} // namespace test_support
