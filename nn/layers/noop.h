// Noop: each output is the input of the same position, unchanged.
#pragma once

#include "nn/layer.h"

namespace nn {

class Noop : public Layer
{
public:
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;
    int max_inputs() const override { return -1; }
};

} // namespace nn
