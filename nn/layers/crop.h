// Crop: cuts a box out of a tensor. Three ways to give the box: NumPy-style starts/ends/axes
// (keys 9-11), offsets with sizes or end margins (keys 0-8, 13-15), or offsets with the size
// of a second, reference input. Shape expressions (keys 19-21) are refused.
#pragma once

#include "nn/layer.h"

namespace nn {

class Crop : public Layer
{
public:
    Status load_param(const ParamDict& pd) override;
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;
    int min_inputs() const override { return 1; }
    int max_inputs() const override { return 2; }

private:
    // The box in outer-first axes of the input: begin[a] and size[a] for a < rank.
    Status box_from_slices(const Mat& in, int* begin, int* size) const;
    Status box_from_sizes(const Mat& in, int* begin, int* size) const;
    Status box_from_reference(const Mat& in, const Mat& ref, int* begin, int* size) const;

    int woffset = 0, hoffset = 0, doffset = 0, coffset = 0;
    int outw = 0, outh = 0, outd = 0, outc = 0;
    int woffset2 = 0, hoffset2 = 0, doffset2 = 0, coffset2 = 0;
    std::vector<int> starts, ends, axes;
};

} // namespace nn
