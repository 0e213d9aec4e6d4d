// tarnovel-measures-model: writes the hand-built measures network (model.ncnn.param and
// model.ncnn.bin) into a folder. The build runs it for the installation's network when the
// source has no trained model in assets/models/; the tests run it for a small real network.
#include "cli/command_line.h"
#include "cli/output_check.h"
#include "cli/program_start.h"
#include "measures_model/measures_model.h"
#include "model_writer/model_files.h"

#include <iostream>
#include <optional>
#include <string>

namespace {

constexpr const char* program = "tarnovel-measures-model";

void print_usage(std::ostream& out)
{
    out << "usage: tarnovel-measures-model --output-dir DIR\n"
           "Writes DIR/"
        << model_writer::param_file_name << " and DIR/" << model_writer::weights_file_name
        << ", the hand-built measures network\n"
           "(focus, contrast, exposure).\n"
           "  --output-dir DIR  the folder to write into (also --output-dir=DIR)\n"
           "  -h, --help        show this help\n"
           "  --version         show the version\n"
           "Exit status: 0 written; 1 the files could not be written; 2 a command-line error.\n";
}

} // namespace

int main(int argc, char** argv)
{
    tool_cli::CommandLine command_line({"output-dir"}, {"help", "version"});
    if (const std::optional<int> done = tool_cli::start_program(command_line, argc, argv, program, print_usage)) {
        return *done;
    }
    const std::string output_dir = command_line.value("output-dir");
    if (output_dir.empty()) {
        std::cerr << program << ": --output-dir is required\n";
        print_usage(std::cerr);
        return tool_cli::usage_error_status;
    }
    const nn::Status status = measures_model::write_measures_model(output_dir);
    if (!status) {
        std::cerr << program << ": " << status.message() << "\n";
        return 1;
    }
    std::cout << "wrote " << output_dir << "/" << model_writer::param_file_name << " and " << output_dir << "/"
              << model_writer::weights_file_name << "\n";
    return tool_cli::finish_output(program, 0);
}
