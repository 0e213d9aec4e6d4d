// DeepCopy: an independent copy of the input.
#pragma once

#include "nn/layer.h"

namespace nn {

class DeepCopy : public Layer
{
public:
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;
};

} // namespace nn
