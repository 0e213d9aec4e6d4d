// Options of one subcommand: "--name value" or "--name=value", and flags.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace model_tool {

class CommandLine
{
public:
    // `valued` are the options that take a value, `flags` those that do not.
    CommandLine(std::set<std::string> valued, std::set<std::string> flags)
        : valued_(std::move(valued)), flags_(std::move(flags))
    {
    }

    // False with `error` set on an unknown option, a missing value or a stray argument.
    bool parse(const std::vector<std::string>& args, std::string& error);

    bool has(const std::string& name) const { return values_.count(name) != 0 || set_flags_.count(name) != 0; }
    std::string value(const std::string& name, const std::string& fallback = {}) const;

private:
    std::set<std::string> valued_;
    std::set<std::string> flags_;
    std::map<std::string, std::string> values_;
    std::set<std::string> set_flags_;
};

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
