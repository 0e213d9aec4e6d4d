// Squeeze: removes size-1 axes, named by flags (keys 0 w, 1 h, 11 d, 2 c) or by an
// outer-first axes list (key 3, which wins). Axes of another size stay.
#pragma once

#include "nn/layer.h"

namespace nn {

class Squeeze : public Layer
{
public:
    Status load_param(const ParamDict& pd) override;
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;

private:
    int squeeze_w = 0;
    int squeeze_h = 0;
    int squeeze_d = 0;
    int squeeze_c = 0;
    std::vector<int> axes;
};

} // namespace nn
