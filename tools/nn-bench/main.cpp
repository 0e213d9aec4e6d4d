// nn-bench: times a model on a random input, like `tarnovel-model bench`, and with
// --profile also each layer on its own (minimum over the runs), grouped by type, so that a
// slow kernel shows up by name.
#include "cli/command_line.h"
#include "cli/output_check.h"
#include "cli/version.h"
#include "model_contract/model_contract.h"
#include "nn/net.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Loads a model, times whole passes over one random input, and on request times the layers one by
// one. main() keeps the settings in Options, measures the load and then each pass through a fresh
// extractor, and prints the smallest and the median time. profile() works without the extractor:
// it calls each layer's forward() itself, in the order of net.layers(), and passes the blobs on by
// name with the wiring that layer_inputs() reads from the structure file. The first passes of both
// loops are run but not counted.
double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of the calling thread: steadier than wall time on a busy machine, and the right
// measure for layers run on one thread.
double thread_cpu_ms()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// The values set here are the defaults; main() replaces the blob names and numbers only when their
// options are given.
struct Options
{
    std::string param, bin, input_blob = model_contract::input_blob, output_blob = model_contract::output_blob;
    int w = 224, h = 224, c = 3;
    int threads = 1;
    int runs = 20;
    bool profile = false;
};

const char* const usage_text =
    "usage: nn-bench --param P --bin B [--shape W,H,C] [--threads N] [--runs K]\n"
    "                [--input-blob in0] [--output-blob out0] [--profile]\n"
    "Times a model on a random input (3 warm-up runs, then K runs, default 20) and prints\n"
    "load_ms=L min_ms=A median_ms=M; --profile also times each layer and lists them by type.\n"
    "--shape defaults to 224,224,3, --threads to 1. Options take their value as the next\n"
    "argument or after '='. -h, --help shows this help, --version the version.\n"
    "Exit status: 0 done; 1 the model cannot be loaded or run; 2 a command-line error.\n";

int usage(const std::string& error)
{
    std::fprintf(stderr, "nn-bench: %s\n%s", error.c_str(), usage_text);
    return tool_cli::usage_error_status;
}

// The input blob names of every layer line, read from the structure file itself, since the
// net keeps its wiring to itself.
std::vector<std::vector<std::string>> layer_inputs(const std::string& path)
{
    // Entry i has to belong to net.layers()[i], because profile() uses one index for both.
    std::vector<std::vector<std::string>> result;
    std::ifstream in(path);
    std::string magic;
    int layers = 0, blobs = 0;
    in >> magic >> layers >> blobs;
    // Ends the line with the two counts, so the loop below starts on the first layer line.
    std::string line;
    std::getline(in, line);
    while (int(result.size()) < layers && std::getline(in, line)) {
        std::istringstream ls(line);
        std::string type, name;
        int n_in = 0, n_out = 0;
        // A blank line is passed over without an entry, which keeps the entries in step with the
        // layers.
        if (!(ls >> type >> name >> n_in >> n_out))
            continue;
        // The names follow the two counts, inputs first: "ReLU r1 1 1 a b" gives {"a"}, and the
        // output name b is left unread. The max() keeps a negative count from turning into a huge
        // size.
        std::vector<std::string> inputs(size_t(std::max(n_in, 0)));
        for (auto& s : inputs)
            ls >> s;
        result.push_back(inputs);
    }
    return result;
}

void profile(const nn::Net& net, const Options& o, const nn::Mat& input)
{
    const auto& layers = net.layers();
    const auto& blobs = net.blobs();
    const auto inputs = layer_inputs(o.param);
    // Turns the producer links round: tops[i] lists the blobs that layer i makes, by rising blob
    // number. The outputs are matched to it by position, so blob numbers have to rise in the order
    // of a layer's outputs.
    std::vector<std::vector<int>> tops(layers.size());
    for (size_t b = 0; b < blobs.size(); b++)
        if (blobs[b].producer >= 0)
            tops[size_t(blobs[b].producer)].push_back(int(b));
    std::vector<double> best(layers.size(), 1e30);
    nn::Option opt;
    opt.num_threads = o.threads;
    for (int run = 0; run < o.runs + 2; run++) {
        std::map<std::string, nn::Mat> values; // by blob name, the latest producer wins
        values[o.input_blob] = input;
        for (size_t i = 0; i < layers.size(); i++) {
            if (layers[i]->type == "Input")
                continue;
            std::vector<nn::Mat> bottoms;
            // A name that nothing has produced yet gives a default-constructed Mat here, since
            // operator[] adds it.
            for (const auto& name : inputs[i])
                bottoms.push_back(values[name]);
            std::vector<nn::Mat> out(tops[i].size());
            const auto start = Clock::now();
            const double cpu_start = thread_cpu_ms();
            nn::Status s = layers[i]->forward(bottoms, out, opt);
            // With several threads, the calling thread's CPU time would leave out the work done by
            // the others, so wall time is taken instead.
            const double t = o.threads == 1 ? thread_cpu_ms() - cpu_start : ms_since(start);
            if (!s) {
                std::fprintf(stderr, "layer %s (%s): %s\n", layers[i]->name.c_str(), layers[i]->type.c_str(),
                             s.message().c_str());
                return;
            }
            // The first two runs only warm up. Of the later ones the smallest time is kept, as
            // other load on the machine tends to add to it.
            if (run >= 2)
                best[i] = std::min(best[i], t);
            for (size_t k = 0; k < out.size(); k++)
                values[blobs[size_t(tops[i][k])].name] = out[k];
        }
    }
    std::map<std::string, std::pair<double, int>> by_type;
    // The minima of different layers may come from different runs, so the total can be lower than
    // any one pass. Two ReLU layers with 0.2 and 0.3 ms show as 0.500 ms (2 layers).
    double total = 0;
    for (size_t i = 0; i < layers.size(); i++) {
        if (layers[i]->type == "Input")
            continue;
        by_type[layers[i]->type].first += best[i];
        by_type[layers[i]->type].second++;
        total += best[i];
    }
    std::printf("per layer type (sum of per-layer minima, %s, total %.3f ms):\n",
                o.threads == 1 ? "thread CPU time" : "wall time", total);
    std::vector<std::pair<double, std::string>> sorted;
    for (const auto& [type, v] : by_type)
        sorted.push_back({v.first, type});
    // Pairs compare by time first, so sorting through reverse iterators puts the slowest type on
    // top.
    std::sort(sorted.rbegin(), sorted.rend());
    for (const auto& [t, type] : sorted)
        std::printf("  %-24s %8.3f ms  (%d layers)\n", type.c_str(), t, by_type[type].second);
    std::vector<std::pair<double, size_t>> slow;
    for (size_t i = 0; i < layers.size(); i++)
        if (layers[i]->type != "Input")
            slow.push_back({best[i], i});
    std::sort(slow.rbegin(), slow.rend());
    std::printf("slowest layers:\n");
    for (size_t j = 0; j < std::min<size_t>(15, slow.size()); j++)
        std::printf("  %-28s %-22s %8.3f ms\n", layers[slow[j].second]->name.c_str(),
                    layers[slow[j].second]->type.c_str(), slow[j].first);
}

} // namespace

int main(int argc, char** argv)
{
    tool_cli::CommandLine command_line({"param", "bin", "shape", "threads", "runs", "input-blob", "output-blob"},
                                       {"profile", "help", "version"});
    std::string error;
    if (!command_line.parse(tool_cli::arguments_of(argc, argv), error))
        return usage(error);
    if (command_line.has("help")) {
        std::fputs(usage_text, stdout);
        return tool_cli::finish_output("nn-bench", 0);
    }
    if (command_line.has("version")) {
        tool_cli::print_version("nn-bench");
        return tool_cli::finish_output("nn-bench", 0);
    }
    Options o;
    o.param = command_line.value("param");
    o.bin = command_line.value("bin");
    o.input_blob = command_line.value("input-blob", o.input_blob);
    o.output_blob = command_line.value("output-blob", o.output_blob);
    o.profile = command_line.has("profile");
    if (o.param.empty() || o.bin.empty())
        return usage("--param and --bin are required");
    char rest = 0;
    // The %c catches trailing text: "224,224,3" fills three fields and passes, while "224,224,3x"
    // fills four and "224,224" only two, and both are refused.
    if (command_line.has("shape") &&
        (std::sscanf(command_line.value("shape").c_str(), "%d,%d,%d%c", &o.w, &o.h, &o.c, &rest) != 3 || o.w < 1 ||
         o.h < 1 || o.c < 1))
        return usage("--shape needs W,H,C (three positive integers)");
    if (command_line.has("threads") && !tool_cli::parse_whole_number(command_line.value("threads"), 1, 1024, o.threads))
        return usage("--threads needs a positive integer");
    if (command_line.has("runs") && !tool_cli::parse_whole_number(command_line.value("runs"), 1, 1000000, o.runs))
        return usage("--runs needs a positive integer");

    const auto load_start = Clock::now();
    nn::Net net;
    nn::Status s = net.load_param(o.param);
    if (s)
        s = net.load_model(o.bin);
    if (!s) {
        std::fprintf(stderr, "%s\n", s.message().c_str());
        return 1;
    }
    const double load_ms = ms_since(load_start);

    nn::Mat input(o.w, o.h, o.c);
    // The fixed seed gives the same input on each run of one build.
    std::mt19937 rng(1);
    std::normal_distribution<float> normal;
    for (int q = 0; q < o.c; q++)
        for (size_t i = 0; i < input.plane_size(); i++)
            input.channel(q)[i] = normal(rng);

    std::vector<double> times;
    for (int run = 0; run < o.runs + 3; run++) {
        // The clock starts before the extractor is made, so its set-up counts towards each pass.
        const auto start = Clock::now();
        nn::Extractor ex = net.create_extractor();
        ex.set_num_threads(o.threads);
        nn::Mat out;
        s = ex.input(o.input_blob, input);
        if (s)
            s = ex.extract(o.output_blob, out);
        if (!s) {
            std::fprintf(stderr, "%s\n", s.message().c_str());
            return 1;
        }
        if (run >= 3)
            times.push_back(ms_since(start));
    }
    std::sort(times.begin(), times.end());
    // --runs is at least 1, so times is not empty. For 20 runs the median is index 10, the upper
    // of the two middle values.
    std::printf("load_ms=%.1f min_ms=%.2f median_ms=%.2f\n", load_ms, times.front(), times[times.size() / 2]);
    if (o.profile)
        profile(net, o, input);
    return tool_cli::finish_output("nn-bench", 0);
}
