// Flatten: all values, in logical (c, d, h, w) order, as a 1-D tensor.
#pragma once

#include "nn/layer.h"

namespace nn {

class Flatten : public Layer
{
public:
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;
};

} // namespace nn
