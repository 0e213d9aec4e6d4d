// tarnovel-default-model: writes the default portrait-quality network (model.ncnn.param and
// model.ncnn.bin) into a folder. The set-up runs it when the program's models folder is empty.
#include "cli/command_line.h"
#include "cli/output_check.h"
#include "cli/version.h"
#include "default_model/default_model.h"

#include <iostream>
#include <string>

namespace {

constexpr const char* program = "tarnovel-default-model";

// Takes the stream as a parameter because help that was asked for goes to stdout, while the same
// text after a command-line error goes to stderr. The file names come from default_model, so the
// text follows a change to them.
void print_usage(std::ostream& out)
{
    out << "usage: tarnovel-default-model --output-dir DIR\n"
           "Writes DIR/"
        << default_model::param_file_name << " and DIR/" << default_model::weights_file_name
        << ", the default portrait-quality network.\n"
           "  --output-dir DIR  the folder to write into (also --output-dir=DIR)\n"
           "  -h, --help        show this help\n"
           "  --version         show the version\n"
           "Exit status: 0 written; 1 the files could not be written; 2 a command-line error.\n";
}

} // namespace

int main(int argc, char** argv)
{
    // The first list holds the options that take a value, the second the plain flags.
    tool_cli::CommandLine command_line({"output-dir"}, {"help", "version"});
    std::string error;
    if (!command_line.parse(tool_cli::arguments_of(argc, argv), error)) {
        std::cerr << program << ": " << error << "\n";
        print_usage(std::cerr);
        return tool_cli::usage_error_status;
    }
    // Help and version are answered before --output-dir is demanded, so either works alone.
    if (command_line.has("help")) {
        print_usage(std::cout);
        return tool_cli::finish_output(program, 0);
    }
    if (command_line.has("version")) {
        tool_cli::print_version(program);
        return tool_cli::finish_output(program, 0);
    }
    // An empty value is treated as the option not being given: it ends with the usage text and the
    // command-line error status and never reaches write_default_model.
    const std::string output_dir = command_line.value("output-dir");
    if (output_dir.empty()) {
        std::cerr << program << ": --output-dir is required\n";
        print_usage(std::cerr);
        return tool_cli::usage_error_status;
    }
    // The status tests true on success; otherwise its message is printed and the exit status is 1.
    const nn::Status status = default_model::write_default_model(output_dir);
    if (!status) {
        std::cerr << program << ": " << status.message() << "\n";
        return 1;
    }
    // Printed only after a successful write, so a script can take this line as confirmation.
    std::cout << "wrote " << output_dir << "/" << default_model::param_file_name << " and " << output_dir << "/"
              << default_model::weights_file_name << "\n";
    return tool_cli::finish_output(program, 0);
}
