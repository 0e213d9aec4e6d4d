// tarnovel-default-model: writes the default portrait-quality network (model.ncnn.param and
// model.ncnn.bin) into a folder. The set-up runs it when the program's models folder is empty.
#include "tools/default-model/default_model.h"

#include <iostream>
#include <string>

namespace {

void print_usage(std::ostream& out)
{
    out << "usage: tarnovel-default-model --output-dir DIR\n"
           "Writes DIR/"
        << default_model::param_file_name << " and DIR/" << default_model::weights_file_name
        << ", the default portrait-quality network.\n";
}

} // namespace

int main(int argc, char** argv)
{
    std::string output_dir;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            print_usage(std::cout);
            return 0;
        }
        if (arg == "--output-dir" && i + 1 < argc) {
            output_dir = argv[++i];
        } else {
            std::cerr << "tarnovel-default-model: unexpected argument " << arg << "\n";
            print_usage(std::cerr);
            return 2;
        }
    }
    if (output_dir.empty()) {
        std::cerr << "tarnovel-default-model: --output-dir is required\n";
        print_usage(std::cerr);
        return 2;
    }
    const nn::Status status = default_model::write_default_model(output_dir);
    if (!status) {
        std::cerr << "tarnovel-default-model: " << status.message() << "\n";
        return 1;
    }
    std::cout << "wrote " << output_dir << "/" << default_model::param_file_name << " and " << output_dir << "/"
              << default_model::weights_file_name << "\n";
    return 0;
}
