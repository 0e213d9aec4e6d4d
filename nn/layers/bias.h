// Bias: adds bias[q] to channel q of a 3-D or 4-D tensor; 1-D and 2-D tensors are one
// channel, so bias[0] is added to every value.
#pragma once

#include "nn/layer.h"

namespace nn {

class Bias : public Layer
{
public:
    Status load_param(const ParamDict& pd) override;
    Status load_model(WeightReader& wr) override;
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;

private:
    int bias_data_size = 0;
    Mat bias_data;
};

} // namespace nn
