// Permute: reorders the axes; order_type k is the k-th permutation, in lexicographic order,
// of the outer-first axis list (PyTorch permute without the batch axis). 1-D passes through.
#pragma once

#include "nn/layer.h"

namespace nn {

class Permute : public Layer
{
public:
    Status load_param(const ParamDict& pd) override;
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;

private:
    int order_type = 0;
};

} // namespace nn
