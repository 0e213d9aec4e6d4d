// Option parsing for the subcommands.
#include "command_line.h"

#include <cerrno>
#include <cstdlib>

namespace model_tool {

bool CommandLine::parse(const std::vector<std::string>& args, std::string& error)
{
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& arg = args[i];
        if (arg.rfind("--", 0) != 0) {
            error = "unexpected argument '" + arg + "'";
            return false;
        }
        std::string name = arg.substr(2);
        std::string value;
        bool inline_value = false;
        size_t eq = name.find('=');
        if (eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            inline_value = true;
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

bool parse_positive(const std::string& name, const std::string& text, int& out, std::string& error)
{
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || v <= 0 || v > 1000000) {
        error = "--" + name + " needs a positive integer, got '" + text + "'";
        return false;
    }
    out = int(v);
    return true;
}

bool parse_shape(const std::string& text, Shape& out, std::string& error)
{
    int values[3] = {0, 0, 0};
    size_t start = 0;
    for (int i = 0; i < 3; i++) {
        size_t comma = text.find(',', start);
        if ((i < 2) != (comma != std::string::npos)) {
            error = "--shape needs W,H,C (three positive integers), got '" + text + "'";
            return false;
        }
        std::string part = text.substr(start, i < 2 ? comma - start : std::string::npos);
        if (!parse_positive("shape", part, values[i], error)) {
            error = "--shape needs W,H,C (three positive integers), got '" + text + "'";
            return false;
        }
        start = comma + 1;
    }
    out = Shape{values[0], values[1], values[2]};
    return true;
}

} // namespace model_tool
