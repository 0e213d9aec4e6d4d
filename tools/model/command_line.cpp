// The values the subcommands take.
#include "command_line.h"

#include "cli/data_files.h"

namespace model_tool {

bool model_files(const CommandLine& cl, std::string& param, std::string& bin, std::string& error)
{
    // The flags differ exactly when one option is given alone. Past this check both lines below
    // take the same branch, so a given file is not paired with a default one.
    if (cl.has("param") != cl.has("bin")) {
        error = cl.has("param") ? "--bin is required with --param" : "--param is required with --bin";
        return false;
    }
    param = cl.has("param") ? cl.value("param") : tool_cli::find_data_file("models/model.ncnn.param");
    bin = cl.has("bin") ? cl.value("bin") : tool_cli::find_data_file("models/model.ncnn.bin");
    return true;
}

bool parse_positive(const std::string& name, const std::string& text, int& out, std::string& error)
{
    // The upper limit is 1000000, and a larger number gets the same message as text that is not a
    // number.
    if (!tool_cli::parse_whole_number(text, 1, 1000000, out)) {
        error = "--" + name + " needs a positive integer, got '" + text + "'";
        return false;
    }
    return true;
}

bool parse_shape(const std::string& text, Shape& out, std::string& error)
{
    int values[3] = {0, 0, 0};
    size_t start = 0;
    for (int i = 0; i < 3; i++) {
        size_t comma = text.find(',', start);
        // The first two numbers must be followed by a comma and the third must not. "224,224"
        // fails at the second number and "1,2,3,4" at the third.
        if ((i < 2) != (comma != std::string::npos)) {
            error = "--shape needs W,H,C (three positive integers), got '" + text + "'";
            return false;
        }
        std::string part = text.substr(start, i < 2 ? comma - start : std::string::npos);
        if (!parse_positive("shape", part, values[i], error)) {
            // Replaces the message from parse_positive, which would quote only the one part and
            // not the whole value.
            error = "--shape needs W,H,C (three positive integers), got '" + text + "'";
            return false;
        }
        start = comma + 1;
    }
    // Written only after all three parts have passed, so a failed call leaves the caller's shape
    // as it was.
    out = Shape{values[0], values[1], values[2]};
    return true;
}

} // namespace model_tool
