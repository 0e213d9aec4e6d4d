// Fuzz target: the structure parser and blob binding, then weights from an empty file.
#include "nn/data_reader.h"
#include "nn/net.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    nn::Net net;
    nn::MemoryReader param(data, size);
    if (!net.load_param(param, "fuzz.param"))
        return 0;
    (void)net.input_names();
    (void)net.output_names();
    nn::MemoryReader no_weights(nullptr, 0);
    (void)net.load_model(no_weights, "empty.bin");
    return 0;
}
