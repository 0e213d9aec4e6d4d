// tarnovel-model info: what a model holds and whether this runtime can run it as it is.
#include "command_line.h"
#include "commands.h"

#include "nn/data_reader.h"
#include "nn/layer.h"
#include "nn/param_parser.h"

#include <cstdio>
#include <map>

namespace model_tool {

namespace {

const char* info_usage = "Usage: tarnovel-model info [--param P --bin B] [--layers]\n"
                         "\n"
                         "Prints the layer count by type, the input and output blobs, the term blobs (those named\n"
                         "term_..., the parts a score is made of) and the weight storage, and checks that every\n"
                         "layer type is supported and that the weights file has exactly the size the structure\n"
                         "needs. Exits with status 1 and a message on stderr when not. --layers also lists every\n"
                         "layer in order: name, type, input blobs -> output blobs.\n";

// Separates the names with single spaces. An empty list becomes "(none)", so a printed line does
// not end in nothing.
std::string join(const std::vector<std::string>& names)
{
    std::string out;
    for (const std::string& n : names)
        out += (out.empty() ? "" : " ") + n;
    return out.empty() ? "(none)" : out;
}

} // namespace

int fail(const std::string& command, const std::string& message)
{
    std::fprintf(stderr, "tarnovel-model %s: %s\n", command.c_str(), message.c_str());
    return 1;
}

int usage_error(const std::string& command, const std::string& message)
{
    std::fprintf(stderr, "tarnovel-model %s: %s (see 'tarnovel-model %s --help')\n", command.c_str(), message.c_str(),
                 command.c_str());
    return tool_cli::usage_error_status;
}

bool load_net(nn::Net& net, const std::string& param, const std::string& bin, std::string& error)
{
    // The structure goes first because the weights are read according to it. If it fails, the
    // weights file is not tried and the message is that of the first failure.
    nn::Status s = net.load_param(param);
    if (s)
        s = net.load_model(bin);
    if (!s)
        error = s.message();
    return bool(s);
}

bool pick_blob(const std::vector<std::string>& candidates, const std::string& asked, const std::string& preferred,
               const char* what, std::string& out, std::string& error)
{
    // A requested name is taken as it is, without looking for it among the candidates, so a blob
    // outside that list can be named too.
    if (!asked.empty()) {
        out = asked;
        return true;
    }
    for (const std::string& c : candidates) {
        if (c == preferred) {
            out = c;
            return true;
        }
    }
    // With a single candidate there is nothing to choose, so a net whose only input is called
    // "data" works without an option. With several and no preferred one, the error lists them all.
    if (candidates.size() == 1) {
        out = candidates.front();
        return true;
    }
    error = std::string("the net has no single ") + what + " blob (" + join(candidates) + "); choose one with --" +
            what + "-blob";
    return false;
}

// Prints its findings stage by stage, so when a later check fails the output already shows what
// was learned before it. Each failed check ends the command with status 1.
int info_command(const std::vector<std::string>& args)
{
    CommandLine cl({"param", "bin"}, {"help", "layers"});
    std::string error;
    if (!cl.parse(args, error))
        return usage_error("info", error);
    if (cl.has("help")) {
        std::fputs(info_usage, stdout);
        return 0;
    }
    std::string param, bin;
    if (!model_files(cl, param, bin, error))
        return usage_error("info", error);

    // The text is read on its own first, so that every unknown type is listed, not just the first.
    nn::FileReader param_reader(param);
    if (!param_reader.is_open())
        return fail("info", "cannot open structure file " + param + ": " + param_reader.error());
    nn::ParamFile file;
    nn::Status s = nn::parse_param(param_reader, param, file);
    if (!s)
        return fail("info", s.message());

    std::map<std::string, int> by_type;
    std::vector<std::string> unsupported;
    for (const nn::ParamLayer& layer : file.layers) {
        // The count is compared before it is raised, so the test holds only at the first layer of
        // a type. Three layers of one unsupported type are counted as 3 but listed once.
        if (by_type[layer.type]++ == 0 && !nn::is_layer_supported(layer.type))
            unsupported.push_back(layer.type);
    }
    std::printf("structure: %s\n", param.c_str());
    std::printf("layers: %zu, blobs: %d\n", file.layers.size(), file.blob_count);
    for (const auto& [type, count] : by_type)
        std::printf("  %-24s %d%s\n", type.c_str(), count, nn::is_layer_supported(type) ? "" : "  (not supported)");
    if (cl.has("layers")) {
        std::printf("layer list:\n");
        for (const nn::ParamLayer& layer : file.layers)
            std::printf("  %-32s %-20s %s -> %s\n", layer.name.c_str(), layer.type.c_str(), join(layer.inputs).c_str(),
                        join(layer.outputs).c_str());
    }
    // Comes after the tables, so they are printed even for a model that cannot run, and before the
    // net is loaded, so the message names all the unsupported types together.
    if (!unsupported.empty())
        return fail("info", "unsupported layer types: " + join(unsupported));

    // Reads the structure file a second time, now into a net, which provides the input and output
    // names and can take the weights.
    nn::Net net;
    s = net.load_param(param);
    if (!s)
        return fail("info", s.message());
    std::printf("inputs: %s\n", join(net.input_names()).c_str());
    std::printf("outputs: %s\n", join(net.output_names()).c_str());
    std::vector<std::string> terms;
    for (const nn::Blob& blob : net.blobs()) {
        // Searching backwards from position 0 can match only at the very start: "term_a" is taken,
        // "long_term_a" is not.
        if (blob.name.rfind("term_", 0) == 0)
            terms.push_back(blob.name);
    }
    std::printf("terms: %s\n", join(terms).c_str());

    // The weight lines below are printed only after this load has succeeded; a failure ends the
    // command with the loader's own message.
    s = net.load_model(bin);
    if (!s)
        return fail("info", s.message());
    const int f16 = net.float16_arrays();
    const int f32 = net.float32_arrays();
    // Decided by which of the two counts are nonzero: 2 and 1 give mixed, 3 and 0 give float16, 0
    // and 0 give none.
    const char* storage = f16 && f32 ? "mixed float16 and float32" : f16 ? "float16" : f32 ? "float32" : "none";
    std::printf("weights: %s, %llu bytes, exactly the size the structure needs\n", bin.c_str(),
                static_cast<unsigned long long>(net.weight_bytes_read()));
    std::printf("weight storage: %s (%d float16 and %d float32 tagged arrays)\n", storage, f16, f32);
    // Reached only when the type check and both loads have passed.
    std::printf("supported: yes\n");
    return 0;
}

} // namespace model_tool
