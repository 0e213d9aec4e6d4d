// Concat: joins inputs of equal rank along one axis (key 0, outer-first, negative allowed);
// all other axes must match input 0.
#pragma once

#include "nn/layer.h"

namespace nn {

class Concat : public Layer
{
public:
    Status load_param(const ParamDict& pd) override;
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;
    int max_inputs() const override { return -1; }

private:
    int axis = 0;
};

} // namespace nn
