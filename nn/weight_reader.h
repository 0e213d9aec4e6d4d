// Reads a layer's arrays from the weights file: tagged arrays (float32 or half floats,
// converted to float32) and raw float32 arrays.
#pragma once

#include "nn/data_reader.h"
#include "nn/mat.h"
#include "nn/status.h"

#include <cstdint>
#include <string>

namespace nn {

class WeightReader
{
public:
    explicit WeightReader(DataReader& reader) : reader_(reader) {}

    // A tagged array of `count` values into a fresh 1-D Mat. int8 and codebook storage are
    // refused with a message saying so; a short read says how many bytes were expected and found.
    Status read_tagged(size_t count, Mat& out);
    // `count` raw float32 values into a fresh 1-D Mat.
    Status read_raw(size_t count, Mat& out);

    uint64_t offset() const { return reader_.offset(); }
    DataReader& reader() { return reader_; }

    // What storage the tagged reads met so far, for `tarnovel-model info`.
    int float32_arrays = 0;
    int float16_arrays = 0;

private:
    Status read_exact(void* buffer, size_t size, const char* what);

    DataReader& reader_;
};

} // namespace nn
