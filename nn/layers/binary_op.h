// BinaryOp: z = f(a, b) element-wise, with a scalar from key 2 or a second tensor combined by
// the format's broadcasting rule (lower-rank operand aligned to the outer axes, size-1 axes
// repeated). Unequal sizes that are not 1 are refused rather than read out of bounds.
#pragma once

#include "nn/layer.h"

namespace nn {

class BinaryOp : public Layer
{
public:
    enum Op
    {
        Add = 0,
        Sub,
        Mul,
        Div,
        Max,
        Min,
        Pow,
        RSub,
        RDiv,
        RPow,
        Atan2,
        RAtan2,
        Fmod,
        RFmod,
        LogAddExp,
        FloorDivide,
        RFloorDivide,
        Remainder,
        RRemainder,
        OpCount
    };

    Status load_param(const ParamDict& pd) override;
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;
    // One input with key 1 (with_scalar), two otherwise; forward checks which applies.
    int min_inputs() const override { return 1; }
    int max_inputs() const override { return 2; }

private:
    int op_type = Add;
    int with_scalar = 0;
    float b = 0.f;
};

} // namespace nn
