// Reading a command line.
#include "cli/command_line.h"

#include <cerrno>
#include <cstdlib>

namespace tool_cli {

// Sorts the arguments, left to right, into flags seen, option values and positional arguments,
// which the accessors then read. It stops at the first error and keeps what was stored until then,
// so the results count only after a true return. Nothing is cleared at the start: a second parse
// on the same object adds to the first.
bool CommandLine::parse(const std::vector<std::string>& args, std::string& error)
{
    bool options_ended = false;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& arg = args[i];
        // A lone "-" is too short to be an option and counts as positional.
        const bool is_option = !options_ended && arg.size() > 1 && arg[0] == '-';
        if (!is_option) {
            if (positionals_ == Positionals::refused) {
                error = "unexpected argument '" + arg + "'";
                return false;
            }
            positional_.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        if (arg == "-h" && flags_.count("help")) {
            set_flags_.insert("help");
            continue;
        }
        if (arg.rfind("--", 0) != 0) {
            error = "unknown option " + arg;
            return false;
        }
        std::string name = arg.substr(2);
        std::string value;
        // Only the first "=" splits: "--name=a=b" gives "a=b", and "--name=" an empty value that
        // still counts as given.
        const size_t eq = name.find('=');
        const bool inline_value = eq != std::string::npos;
        if (inline_value) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        if (flags_.count(name)) {
            if (inline_value) {
                error = "option --" + name + " takes no value";
                return false;
            }
            set_flags_.insert(name);
            continue;
        }
        if (!valued_.count(name)) {
            error = "unknown option --" + name;
            return false;
        }
        if (!inline_value) {
            if (i + 1 >= args.size()) {
                error = "option --" + name + " needs a value";
                return false;
            }
            // Taken whatever it looks like: after "--name", even "--" is a value and does not end
            // the options.
            value = args[++i];
        }
        values_[name] = value;
    }
    return true;
}

std::string CommandLine::value(const std::string& name, const std::string& fallback) const
{
    auto it = values_.find(name);
    return it == values_.end() ? fallback : it->second;
}

bool parse_whole_number(const std::string& text, long low, long high, int& out)
{
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(text.c_str(), &end, 10);
    // For "12x", end stops at the "x"; errno catches numbers too large for a long. The limits must
    // fit in an int, or the cast below could change the number.
    if (text.empty() || *end != '\0' || errno != 0 || n < low || n > high) {
        return false;
    }
    out = int(n);
    return true;
}

std::vector<std::string> arguments_of(int argc, char** argv)
{
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

} // namespace tool_cli
