// Eltwise: product, (weighted) sum or maximum of two or more tensors of the same shape.
#pragma once

#include "nn/layer.h"

namespace nn {

class Eltwise : public Layer
{
public:
    enum Op
    {
        Prod = 0,
        Sum = 1,
        Max = 2
    };

    Status load_param(const ParamDict& pd) override;
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;
    int min_inputs() const override { return 2; }
    int max_inputs() const override { return -1; }

private:
    int op_type = Prod;
    std::vector<float> coeffs; // Sum only: one weight per input, empty = plain sum
};

} // namespace nn
