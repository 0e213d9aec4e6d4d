// tarnovel-model run: one pass on a raw float32 input.
#include "command_line.h"
#include "commands.h"
#include "raw_floats.h"

#include "model_contract/model_contract.h"

#include <cstdio>

namespace model_tool {

namespace {

// Feeds one raw float32 file through a model and reports the shape of the result. The options are
// checked first, and a mistake there ends in usage_error(); from the load on, failures go to
// fail(). The thread count reaches both the load and the extractor. The tensor from
// read_raw_floats() goes into the picked input blob, and the picked output blob is extracted,
// saved if asked and described on stdout.
const char* run_usage =
    "Usage: tarnovel-model run [--param P --bin B] --input FILE --shape W,H,C\n"
    "                          [--input-blob in0] [--output-blob out0] [--output FILE] [--threads N]\n"
    "\n"
    "Feeds FILE (raw little-endian float32, W*H*C values, channel after channel) into the input\n"
    "blob, extracts the output blob and prints its shape as 'w h c' ('w h d c' for 4-D outputs).\n"
    "With --output the values are written the same way. Blobs default to in0 / out0, or to the\n"
    "net's only input / output. --threads defaults to 1; the load uses as many.\n";

} // namespace

int run_command(const std::vector<std::string>& args)
{
    CommandLine cl({"param", "bin", "input", "shape", "input-blob", "output-blob", "output", "threads"}, {"help"});
    std::string error;
    if (!cl.parse(args, error))
        return usage_error("run", error);
    if (cl.has("help")) {
        std::fputs(run_usage, stdout);
        return 0;
    }
    for (const char* required : {"input", "shape"})
        if (!cl.has(required))
            return usage_error("run", std::string("--") + required + " is required");
    std::string param, bin;
    if (!model_files(cl, param, bin, error))
        return usage_error("run", error);
    Shape shape;
    int threads = 1;
    // --threads is parsed only when given, so the 1 above stands otherwise. The || stops at the
    // first bad option, and error describes that one.
    if (!parse_shape(cl.value("shape"), shape, error) ||
        (cl.has("threads") && !parse_positive("threads", cl.value("threads"), threads, error)))
        return usage_error("run", error);

    nn::Net net;
    // Has to come before load_net(), or the load would not use the count.
    net.set_load_threads(threads);
    if (!load_net(net, param, bin, error))
        return fail("run", error);
    std::string input_blob, output_blob;
    if (!pick_blob(net.input_names(), cl.value("input-blob"), model_contract::input_blob, "input", input_blob, error) ||
        !pick_blob(net.output_names(), cl.value("output-blob"), model_contract::output_blob, "output", output_blob,
                   error))
        return fail("run", error);

    nn::Mat input;
    if (!read_raw_floats(cl.value("input"), shape.w, shape.h, shape.c, input, error))
        return fail("run", error);
    nn::Extractor ex = net.create_extractor();
    ex.set_num_threads(threads);
    nn::Mat out;
    nn::Status s = ex.input(input_blob, input);
    if (s)
        s = ex.extract(output_blob, out);
    if (!s)
        return fail("run", s.message());

    // Saved before the shape is printed, so a shape line on stdout means that the requested file
    // was written in full.
    if (cl.has("output") && !write_raw_floats(cl.value("output"), out, error))
        return fail("run", error);
    if (out.dims == 4)
        std::printf("%d %d %d %d\n", out.w, out.h, out.d, out.c);
    else
        std::printf("%d %d %d\n", out.w, out.h, out.c);
    return 0;
}

} // namespace model_tool
