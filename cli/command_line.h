// The command line of the programs without Qt, read the way getopt_long reads it: "--name value"
// and "--name=value", flags without a value, "-h" for "--help", and "--" to end the options so
// that a file name may begin with "-".
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace tool_cli {

// Exit status of every program for a command-line error (an unknown option, a missing or bad
// value, a stray argument).
constexpr int usage_error_status = 2;

class CommandLine
{
public:
    enum class Positionals
    {
        refused,
        allowed
    };

    // `valued` are the options that take a value, `flags` those that do not (without the dashes).
    CommandLine(std::set<std::string> valued, std::set<std::string> flags,
                Positionals positionals = Positionals::refused)
        : valued_(std::move(valued)), flags_(std::move(flags)), positionals_(positionals)
    {
    }

    // False with `error` set on an unknown option, a missing value, a value given to a flag or
    // a stray argument where none are allowed.
    bool parse(const std::vector<std::string>& args, std::string& error);

    bool has(const std::string& name) const { return values_.count(name) != 0 || set_flags_.count(name) != 0; }
    // The last value given for the option.
    std::string value(const std::string& name, const std::string& fallback = {}) const;
    const std::vector<std::string>& positional() const { return positional_; }

private:
    std::set<std::string> valued_;
    std::set<std::string> flags_;
    Positionals positionals_;
    std::map<std::string, std::string> values_;
    std::set<std::string> set_flags_;
    std::vector<std::string> positional_;
};

// A whole decimal number from `low` to `high` (nothing else in `text`).
bool parse_whole_number(const std::string& text, long low, long high, int& out);

// The arguments after the program name.
std::vector<std::string> arguments_of(int argc, char** argv);

} // namespace tool_cli
