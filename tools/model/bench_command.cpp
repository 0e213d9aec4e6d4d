// tarnovel-model bench: load once, warm up, then time runs with a new extractor each.
#include "command_line.h"
#include "commands.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

namespace model_tool {

namespace {

const char* bench_usage = "Usage: tarnovel-model bench --param P --bin B --shape W,H,C [--threads N] [--runs K]\n"
                          "                            [--input-blob in0] [--output-blob out0]\n"
                          "\n"
                          "Loads the model once, runs 3 warm-up passes, then K timed passes (default 20), each\n"
                          "with a new extractor, on a fixed pseudo-random input, and prints one line\n"
                          "'load_ms=L min_ms=A median_ms=M'. --threads defaults to 1.\n";

constexpr int warm_up_runs = 3;

double ms_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int bench_command(const std::vector<std::string>& args)
{
    CommandLine cl({"param", "bin", "shape", "threads", "runs", "input-blob", "output-blob"}, {"help"});
    std::string error;
    if (!cl.parse(args, error))
        return usage_error("bench", error);
    if (cl.has("help")) {
        std::fputs(bench_usage, stdout);
        return 0;
    }
    for (const char* required : {"param", "bin", "shape"})
        if (!cl.has(required))
            return usage_error("bench", std::string("--") + required + " is required");
    Shape shape;
    int threads = 1;
    int runs = 20;
    if (!parse_shape(cl.value("shape"), shape, error) ||
        (cl.has("threads") && !parse_positive("threads", cl.value("threads"), threads, error)) ||
        (cl.has("runs") && !parse_positive("runs", cl.value("runs"), runs, error)))
        return usage_error("bench", error);

    const auto load_start = std::chrono::steady_clock::now();
    nn::Net net;
    if (!load_net(net, cl.value("param"), cl.value("bin"), error))
        return fail("bench", error);
    const double load_ms = ms_since(load_start);
    std::string input_blob, output_blob;
    if (!pick_blob(net.input_names(), cl.value("input-blob"), "in0", "input", input_blob, error) ||
        !pick_blob(net.output_names(), cl.value("output-blob"), "out0", "output", output_blob, error))
        return fail("bench", error);

    nn::Mat input(shape.w, shape.h, shape.c);
    if (input.empty())
        return fail("bench", "out of memory for the input");
    std::mt19937 rng(20260501);
    std::normal_distribution<float> normal(0.f, 1.f);
    for (int q = 0; q < input.c; q++)
        for (size_t i = 0; i < input.plane_size(); i++)
            input.channel(q)[i] = normal(rng);

    std::vector<double> times;
    for (int i = 0; i < warm_up_runs + runs; i++) {
        const auto start = std::chrono::steady_clock::now();
        nn::Extractor ex = net.create_extractor();
        ex.set_num_threads(threads);
        nn::Mat out;
        nn::Status s = ex.input(input_blob, input);
        if (s)
            s = ex.extract(output_blob, out);
        if (!s)
            return fail("bench", s.message());
        if (i >= warm_up_runs)
            times.push_back(ms_since(start));
    }
    std::sort(times.begin(), times.end());
    const size_t n = times.size();
    const double median = n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    std::printf("load_ms=%.1f min_ms=%.2f median_ms=%.2f\n", load_ms, times.front(), median);
    return 0;
}

} // namespace model_tool
