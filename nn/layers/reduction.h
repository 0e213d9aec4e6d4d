// Reduction: sum, mean, max, min, product, norms and log-sums over all axes or the listed
// ones, optionally keeping the reduced axes as size 1.
#pragma once

#include "nn/layer.h"

namespace nn {

class Reduction : public Layer
{
public:
    enum Op
    {
        Sum = 0,
        SumAbs,
        SumSquare,
        Mean,
        Max,
        Min,
        Prod,
        L1,
        L2,
        LogSum,
        LogSumExp,
        OpCount
    };

    Status load_param(const ParamDict& pd) override;
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;

private:
    int operation = Sum;
    int reduce_all = 1;
    float coeff = 1.f;
    std::vector<int> axes; // outer-first, used when reduce_all = 0
    int keepdims = 0;
};

} // namespace nn
