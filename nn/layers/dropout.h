// Dropout at inference: a multiplication by a constant, the identity by default.
#pragma once

#include "nn/layer.h"

namespace nn {

class Dropout : public Layer
{
public:
    Status load_param(const ParamDict& pd) override;
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;

    float scale = 1.f;
};

} // namespace nn
