// LayerNorm: normalises groups of consecutive innermost values (a row, a d-plane or a whole
// channel, chosen by affine_size) and applies per-position gamma and beta.
#pragma once

#include "nn/layer.h"

namespace nn {

class LayerNorm : public Layer
{
public:
    Status load_param(const ParamDict& pd) override;
    Status load_model(WeightReader& wr) override;
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;

private:
    int affine_size = 0;
    float eps = 0.001f;
    int affine = 1;
    Mat gamma_data;
    Mat beta_data;
};

} // namespace nn
