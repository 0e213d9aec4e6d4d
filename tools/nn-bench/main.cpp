// nn-bench: times a model on a random input, like `tarnovel-model bench`, and with
// --profile also each layer on its own (minimum over the runs), grouped by type, so that a
// slow kernel shows up by name.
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
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

struct Options
{
    std::string param, bin, input_blob = "in0", output_blob = "out0";
    int w = 224, h = 224, c = 3;
    int threads = 1;
    int runs = 20;
    bool profile = false;
};

int usage()
{
    std::fprintf(stderr, "usage: nn-bench --param P --bin B [--shape W,H,C] [--threads N] [--runs K]\n"
                         "                [--input-blob in0] [--output-blob out0] [--profile]\n");
    return 2;
}

// The input blob names of every layer line, read from the structure file itself, since the
// net keeps its wiring to itself.
std::vector<std::vector<std::string>> layer_inputs(const std::string& path)
{
    std::vector<std::vector<std::string>> result;
    std::ifstream in(path);
    std::string magic;
    int layers = 0, blobs = 0;
    in >> magic >> layers >> blobs;
    std::string line;
    std::getline(in, line);
    while ((int)result.size() < layers && std::getline(in, line)) {
        std::istringstream ls(line);
        std::string type, name;
        int n_in = 0, n_out = 0;
        if (!(ls >> type >> name >> n_in >> n_out))
            continue;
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
            for (const auto& name : inputs[i])
                bottoms.push_back(values[name]);
            std::vector<nn::Mat> out(tops[i].size());
            const auto start = Clock::now();
            const double cpu_start = thread_cpu_ms();
            nn::Status s = layers[i]->forward(bottoms, out, opt);
            const double t = o.threads == 1 ? thread_cpu_ms() - cpu_start : ms_since(start);
            if (!s) {
                std::fprintf(stderr, "layer %s (%s): %s\n", layers[i]->name.c_str(), layers[i]->type.c_str(),
                             s.message().c_str());
                return;
            }
            if (run >= 2)
                best[i] = std::min(best[i], t);
            for (size_t k = 0; k < out.size(); k++)
                values[blobs[size_t(tops[i][k])].name] = out[k];
        }
    }
    std::map<std::string, std::pair<double, int>> by_type;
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
    Options o;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--param")
            o.param = next();
        else if (a == "--bin")
            o.bin = next();
        else if (a == "--shape") {
            if (std::sscanf(next().c_str(), "%d,%d,%d", &o.w, &o.h, &o.c) != 3)
                return usage();
        } else if (a == "--threads")
            o.threads = std::atoi(next().c_str());
        else if (a == "--runs")
            o.runs = std::atoi(next().c_str());
        else if (a == "--input-blob")
            o.input_blob = next();
        else if (a == "--output-blob")
            o.output_blob = next();
        else if (a == "--profile")
            o.profile = true;
        else
            return usage();
    }
    if (o.param.empty() || o.bin.empty() || o.runs < 1 || o.threads < 1)
        return usage();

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
    std::mt19937 rng(1);
    std::normal_distribution<float> normal;
    for (int q = 0; q < o.c; q++)
        for (size_t i = 0; i < input.plane_size(); i++)
            input.channel(q)[i] = normal(rng);

    std::vector<double> times;
    for (int run = 0; run < o.runs + 3; run++) {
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
    std::printf("load_ms=%.1f min_ms=%.2f median_ms=%.2f\n", load_ms, times.front(), times[times.size() / 2]);
    if (o.profile)
        profile(net, o, input);
    return 0;
}
