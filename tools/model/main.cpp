// tarnovel-model: lets users check their own model before pointing the program at it.
#include "commands.h"

#include "cli/output_check.h"
#include "cli/version.h"
#include "nn/ops/blas.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

const char* usage = "Usage: tarnovel-model <command> [options]\n"
                    "\n"
                    "Commands:\n"
                    "  info   layer types, blobs, weight storage and whether the model is complete\n"
                    "  run    run the model on a raw float32 input file\n"
                    "  bench  time the model on a generated input\n"
                    "\n"
                    "\n"
                    "Options:\n"
                    "  -h, --help  show this help\n"
                    "  --version   show the version\n"
                    "\n"
                    "Run 'tarnovel-model <command> --help' for the options of a command. Without\n"
                    "--param and --bin a command takes the default network, models/model.ncnn.param\n"
                    "and models/model.ncnn.bin in the working directory, else in the installed data.\n"
                    "Exit status: 0 done; 1 the model or a file cannot be used; 2 a command-line error.\n";

int run(const std::string& command, const std::vector<std::string>& args)
{
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(usage, stdout);
        return 0;
    }
    if (command == "--version") {
        tool_cli::print_version("tarnovel-model");
        return 0;
    }
    if (command == "info")
        return model_tool::info_command(args);
    if (command == "run")
        return model_tool::run_command(args);
    if (command == "bench")
        return model_tool::bench_command(args);
    // The usage follows the error on stderr, so stdout stays free for results.
    std::fprintf(stderr, "tarnovel-model: unknown command '%s'\n\n%s", command.c_str(), usage);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs(usage, stderr);
        return 2;
    }
    // OpenBLAS starts a spinning thread per processor when it is loaded, which the runtime never
    // uses (it splits its work itself): without this they would show in bench's CPU time.
    nn::ops::stop_blas_threads();
    const std::vector<std::string> args(argv + 2, argv + argc);
    return tool_cli::finish_output("tarnovel-model", run(argv[1], args));
}
