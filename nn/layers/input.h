// Input: marks a blob the caller fills. Its keys are shape hints only.
#pragma once

#include "nn/layer.h"

namespace nn {

class Input : public Layer
{
public:
    Status load_param(const ParamDict& pd) override;
    // The net never runs an Input layer; reaching this is an error of the net.
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;
    int min_inputs() const override { return 0; }
    int max_inputs() const override { return 0; }

    int w = 0;
    int h = 0;
    int d = 0;
    int c = 0;
};

} // namespace nn
