// Split: hands one tensor to several consumers. Every output is the same tensor, no copy.
#pragma once

#include "nn/layer.h"

namespace nn {

class Split : public Layer
{
public:
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;
};

} // namespace nn
