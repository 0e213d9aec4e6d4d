// InstanceNorm: each channel normalised over its own values, then per-channel gamma and beta.
#pragma once

#include "nn/layer.h"

namespace nn {

class InstanceNorm : public Layer
{
public:
    Status load_param(const ParamDict& pd) override;
    Status load_model(WeightReader& wr) override;
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;

private:
    int channels = 0;
    float eps = 0.001f;
    int affine = 1;
    Mat gamma_data;
    Mat beta_data;
};

} // namespace nn
