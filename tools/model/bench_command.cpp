// tarnovel-model bench: load once, warm up, then time runs with a new extractor each.
#include "command_line.h"
#include "commands.h"

#include "model_contract/model_contract.h"
#include "nn/ops/cpu_dispatch.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <time.h>

namespace model_tool {

namespace {

const char* bench_usage =
    "Usage: tarnovel-model bench [--param P --bin B] --shape W,H,C [--threads N] [--runs K]\n"
    "                            [--input-blob in0] [--output-blob out0] [--per-layer]\n"
    "\n"
    "Loads the model once, runs 3 warm-up passes, then K timed passes (default 20), each\n"
    "with a new extractor, on a fixed pseudo-random input, and prints one line\n"
    "'load_ms=L min_ms=A median_ms=M cpu_ms=C isa=I'. --threads defaults to 1; C is the CPU time\n"
    "of the process (all its threads, spinning ones included) per timed pass; I is the instruction\n"
    "set the loops run (TARNOVEL_NN_ISA=plain|avx2|avx512 forces one). The load uses --threads too.\n"
    "--per-layer then adds one line per layer type, slowest first:\n"
    "'type=T layers=N min_ms=A share=P%', A the sum over the type's layers of each layer's\n"
    "fastest time in the K passes, P its part of the sum over all types.\n";

// These passes run in full but are left out of the figures, so first-use costs do not distort
// them. With the default of 20 timed passes the loop makes 23.
constexpr int warm_up_runs = 3;

// Uses the steady clock because it does not jump when the system time is adjusted.
double ms_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// One row of the --per-layer table. The time adds up each layer's own best pass, and those may
// come from different passes, so the sum can be lower than any single pass took.
struct TypeTime
{
    std::string type;
    int layers = 0;
    double ms = 0;
};

// Each layer's fastest pass, summed per layer type, slowest type first.
std::vector<TypeTime> times_by_type(const nn::Net& net, const std::vector<double>& fastest)
{
    std::map<std::string, TypeTime> by_type;
    // The times are matched to layers by index, so the list must be in the order of net.layers()
    // and no longer than it. Two layers of one type with best times of 1.5 and 2.0 ms become one
    // row with 2 layers and 3.5 ms.
    for (size_t i = 0; i < fastest.size(); i++) {
        const std::string& type = net.layers()[i]->type;
        TypeTime& t = by_type[type];
        t.type = type;
        t.layers++;
        t.ms += fastest[i];
    }
    // The map is ordered by type name, so its rows are copied into a vector that can be sorted by
    // time.
    std::vector<TypeTime> out;
    for (auto& entry : by_type)
        out.push_back(entry.second);
    std::sort(out.begin(), out.end(), [](const TypeTime& a, const TypeTime& b) { return a.ms > b.ms; });
    return out;
}

// CPU time of the whole process (every thread) in milliseconds.
double process_cpu_ms()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

} // namespace

// Checks the options, loads the net, picks the blobs, fills the input, and then measures.
// Command-line errors return 2, and failures in loading or running return 1.
int bench_command(const std::vector<std::string>& args)
{
    CommandLine cl({"param", "bin", "shape", "threads", "runs", "input-blob", "output-blob"}, {"help", "per-layer"});
    std::string error;
    if (!cl.parse(args, error))
        return usage_error("bench", error);
    if (cl.has("help")) {
        std::fputs(bench_usage, stdout);
        return 0;
    }
    if (!cl.has("shape"))
        return usage_error("bench", "--shape is required");
    std::string param, bin;
    if (!model_files(cl, param, bin, error))
        return usage_error("bench", error);
    Shape shape;
    int threads = 1;
    int runs = 20;
    if (!parse_shape(cl.value("shape"), shape, error) ||
        (cl.has("threads") && !parse_positive("threads", cl.value("threads"), threads, error)) ||
        (cl.has("runs") && !parse_positive("runs", cl.value("runs"), runs, error)))
        return usage_error("bench", error);

    const std::string isa_problem = nn::ops::isa_environment_problem();
    // A problem with the instruction set variable is only a warning. The run goes on, and the
    // result line names the set actually in use.
    if (!isa_problem.empty())
        std::fprintf(stderr, "tarnovel-model bench: %s\n", isa_problem.c_str());

    const auto load_start = std::chrono::steady_clock::now();
    nn::Net net;
    // Set before loading, since it is the load that uses it. The load time covers both the
    // structure and the weights.
    net.set_load_threads(threads);
    if (!load_net(net, param, bin, error))
        return fail("bench", error);
    const double load_ms = ms_since(load_start);
    std::string input_blob, output_blob;
    if (!pick_blob(net.input_names(), cl.value("input-blob"), model_contract::input_blob, "input", input_blob, error) ||
        !pick_blob(net.output_names(), cl.value("output-blob"), model_contract::output_blob, "output", output_blob,
                   error))
        return fail("bench", error);

    nn::Mat input(shape.w, shape.h, shape.c);
    if (input.empty())
        return fail("bench", "out of memory for the input");
    // The fixed seed gives the same input on each run, so timings can be compared between runs.
    std::mt19937 rng(20260501);
    std::normal_distribution<float> normal(0.f, 1.f);
    for (int q = 0; q < input.c; q++)
        for (size_t i = 0; i < input.plane_size(); i++)
            input.channel(q)[i] = normal(rng);

    const bool per_layer = cl.has("per-layer");
    std::vector<double> times;
    std::vector<double> fastest_layer; // per layer index, over the timed passes
    std::vector<double> layer_ms;
    double cpu_start = 0;
    for (int i = 0; i < warm_up_runs + runs; i++) {
        const bool timed = i >= warm_up_runs;
        // The CPU clock starts with the first timed pass, which keeps loading and warm-up out of
        // the total.
        if (i == warm_up_runs)
            cpu_start = process_cpu_ms();
        // Back to one zero per layer, so no time is carried over from the pass before.
        layer_ms.assign(net.layers().size(), 0.0);
        // Taken before the extractor is created, so its setup counts towards each pass.
        const auto start = std::chrono::steady_clock::now();
        nn::Extractor ex = net.create_extractor();
        ex.set_num_threads(threads);
        if (per_layer && timed)
            ex.set_layer_times(&layer_ms);
        nn::Mat out;
        nn::Status s = ex.input(input_blob, input);
        if (s)
            s = ex.extract(output_blob, out);
        if (!s)
            return fail("bench", s.message());
        if (!timed)
            continue;
        // The time is taken before the per-layer bookkeeping below, which therefore does not add
        // to it.
        times.push_back(ms_since(start));
        if (!per_layer)
            continue;
        // The first timed pass supplies the starting values. Starting from zeros instead would
        // keep each minimum at zero.
        if (fastest_layer.empty())
            fastest_layer = layer_ms;
        for (size_t l = 0; l < layer_ms.size(); l++)
            fastest_layer[l] = std::min(fastest_layer[l], layer_ms[l]);
    }
    // Divides by the timed passes only; parse_positive has ensured there is at least one.
    const double cpu_per_run = (process_cpu_ms() - cpu_start) / runs;
    std::sort(times.begin(), times.end());
    const size_t n = times.size();
    // The times are sorted by now. An odd count takes the middle one; an even count averages the
    // middle two, so 1, 2, 3 and 10 ms give 2.5. The first entry is the minimum.
    const double median = n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    std::printf("load_ms=%.1f min_ms=%.2f median_ms=%.2f cpu_ms=%.2f isa=%s\n", load_ms, times.front(), median,
                cpu_per_run, nn::ops::isa_name(nn::ops::active_isa()));
    if (per_layer) {
        const std::vector<TypeTime> types = times_by_type(net, fastest_layer);
        double total = 0;
        for (const TypeTime& t : types)
            total += t.ms;
        // Shares are parts of the summed best times, not of the measured pass: 3 ms out of 12
        // prints 25.0%. If the total is zero, 0.0 is printed instead of dividing by it.
        for (const TypeTime& t : types)
            std::printf("type=%s layers=%d min_ms=%.3f share=%.1f%%\n", t.type.c_str(), t.layers, t.ms,
                        total > 0 ? 100.0 * t.ms / total : 0.0);
    }
    return 0;
}

} // namespace model_tool
