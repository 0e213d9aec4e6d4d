// BatchNorm with stored statistics: y = b * x + a per channel (row for 2-D, element for 1-D),
// the two coefficients folded from slope, mean, variance and bias at load time.
#pragma once

#include "nn/layer.h"

namespace nn {

class BatchNorm : public Layer
{
public:
    Status load_param(const ParamDict& pd) override;
    Status load_model(WeightReader& wr) override;
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;

private:
    int channels = 0;
    float eps = 0.f;
    Mat a_data; // additive term per channel
    Mat b_data; // multiplier per channel
};

} // namespace nn
