// MatMul: matrix product of two inputs with PyTorch's matmul rules (1-D operands, batch
// broadcasting over the outer axes); key 0 = transB.
#pragma once

#include "nn/layer.h"

namespace nn {

class MatMul : public Layer
{
public:
    Status load_param(const ParamDict& pd) override;
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;
    int min_inputs() const override { return 2; }
    int max_inputs() const override { return 2; }

    bool trans_b = false;
};

} // namespace nn
