// Reshape: the same values in logical (c, d, h, w) order under a new shape. Keys 0 w, 1 h,
// 11 d, 2 c; -233 leaves an axis out (which fixes the rank), 0 copies the input's axis of
// the same name, -1 takes what is left. Shape expressions (key 6) are refused.
#pragma once

#include "nn/layer.h"

namespace nn {

class Reshape : public Layer
{
public:
    Status load_param(const ParamDict& pd) override;
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;

private:
    int w = -233;
    int h = -233;
    int d = -233;
    int c = -233;
    int rank = 1;
};

} // namespace nn
