// Fuzz target: the weight reader under a fixed small structure, then one run when the
// weights load, so that whatever values they hold the layers compute without faults.
#include "nn/data_reader.h"
#include "nn/net.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// Tagged (MemoryData 21=0, the convolutions, the inner product) and raw arrays (biases,
// batch-norm statistics) in one file.
const std::string structure = "7767517\n7 7\n"
                              "Input in 0 1 in0\n"
                              "MemoryData md 0 1 k 0=3 21=0\n"
                              "Convolution conv 1 1 in0 c1 0=4 1=3 4=1 5=1 6=72 9=1\n"
                              "ConvolutionDepthWise dw 1 1 c1 c2 0=4 1=3 4=1 5=1 6=36 7=4 9=3 -23310=2,0.0,6.0\n"
                              "BatchNorm bn 1 1 c2 c3 0=4\n"
                              "InnerProduct fc 1 1 c3 c4 0=3 1=1 2=300\n"
                              "BinaryOp add 2 1 c4 k out0 0=0\n";

const nn::Net* loaded_structure_check()
{
    static nn::Net net;
    static const bool ok = [] {
        nn::MemoryReader reader(structure);
        return bool(net.load_param(reader, "fuzz.param"));
    }();
    return ok ? &net : nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A structure whose layer types are missing from the build leaves nothing to fuzz.
    if (!loaded_structure_check())
        return 0;
    nn::Net net;
    nn::MemoryReader param(structure);
    if (!net.load_param(param, "fuzz.param"))
        return 0;
    nn::MemoryReader weights(data, size);
    const nn::Status loaded = net.load_model(weights, "fuzz.bin");
    // Loaded on several threads, the same file must give the same verdict and message.
    nn::Net parallel;
    parallel.set_load_threads(3);
    nn::MemoryReader param_again(structure);
    nn::MemoryReader weights_again(data, size);
    if (!parallel.load_param(param_again, "fuzz.param"))
        __builtin_trap();
    const nn::Status parallel_loaded = parallel.load_model(weights_again, "fuzz.bin");
    if (bool(parallel_loaded) != bool(loaded) || parallel_loaded.message() != loaded.message())
        __builtin_trap();
    if (!loaded)
        return 0;
    nn::Mat input(5, 5, 2);
    input.fill(0.5f);
    nn::Extractor ex = net.create_extractor();
    nn::Mat out;
    if (ex.input("in0", input))
        (void)ex.extract("out0", out);
    return 0;
}
