// What a loaded Net holds, shared by the loader and the extractor (not part of the interface).
#pragma once

#include "nn/net.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace nn {

struct Net::Impl
{
    std::vector<std::unique_ptr<Layer>> layers;
    std::vector<std::vector<int>> bottoms; // blob indices per layer, in line order
    std::vector<std::vector<int>> tops;
    std::vector<int> lines;        // line of each layer in the structure file
    std::vector<char> input_layer; // Input layers are never run: the caller fills their blobs
    std::vector<Blob> blobs;
    std::unordered_map<std::string, int> blob_by_name; // the first blob of each name

    std::string param_source;
    bool param_loaded = false;
    bool model_loaded = false;
    Status failure = Status::error("no structure loaded (call load_param first)");

    uint64_t weight_bytes = 0;
    uint64_t working_bytes = 0; // planned peak of one run
    uint64_t memory_cap = 0;    // for every extractor; 0 = none
    int load_threads = 1;
    int float16_arrays = 0;
    int float32_arrays = 0;

    std::string describe_layer(int index) const
    {
        const Layer& l = *layers[size_t(index)];
        return "layer " + l.name + " (" + l.type + ")";
    }
};

} // namespace nn
