// ExpandDims: inserts size-1 axes at the outer-first output positions listed in key 3
// (negative positions count from the output's rank). Older files' flag keys 0-2 are not read.
#pragma once

#include "nn/layer.h"

namespace nn {

class ExpandDims : public Layer
{
public:
    Status load_param(const ParamDict& pd) override;
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;

private:
    std::vector<int> axes;
};

} // namespace nn
