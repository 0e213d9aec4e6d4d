// UnaryOp: one of 28 element-wise math functions (key 0 op_type), on tensors of any rank.
#pragma once

#include "nn/layer.h"

namespace nn {

class UnaryOp : public Layer
{
public:
    enum Op
    {
        Abs = 0,
        Neg,
        Floor,
        Ceil,
        Square,
        Sqrt,
        Rsqrt,
        Exp,
        Log,
        Sin,
        Cos,
        Tan,
        Asin,
        Acos,
        Atan,
        Reciprocal,
        Tanh,
        Log10,
        Round,
        Trunc,
        Sign,
        Expm1,
        Sinh,
        Asinh,
        Cosh,
        Acosh,
        Atanh,
        Log1p,
        OpCount
    };

    Status load_param(const ParamDict& pd) override;
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;

private:
    int op_type = Abs;
};

} // namespace nn
