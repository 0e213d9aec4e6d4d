// PReLU: x < 0 ? x * slope[k] : x, one learned slope per channel (row for 2-D, element for
// 1-D), or one slope for everything.
#pragma once

#include "nn/layer.h"

namespace nn {

class PReLU : public Layer
{
public:
    Status load_param(const ParamDict& pd) override;
    Status load_model(WeightReader& wr) override;
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;

private:
    int num_slope = 0;
    Mat slope_data;
};

} // namespace nn
