// Slice: cuts one axis (key 1) into as many parts as the layer has outputs, by sizes
// (key 0, -233 = an even share of the rest) or by end indices (key 2).
#pragma once

#include "nn/layer.h"

namespace nn {

class Slice : public Layer
{
public:
    Status load_param(const ParamDict& pd) override;
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;

private:
    std::vector<int> slices;
    int axis = 0;
    std::vector<int> indices;
};

} // namespace nn
