// Softmax along one axis (key 0, outer-first), independently for every position of the others.
#pragma once

#include "nn/layer.h"

namespace nn {

class Softmax : public Layer
{
public:
    Status load_param(const ParamDict& pd) override;
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;

private:
    int axis = 0;
};

} // namespace nn
