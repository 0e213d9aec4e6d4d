// Reorg: space to depth, the inverse of PixelShuffle. Each stride x stride block of a plane
// becomes stride^2 channels; mode 0 orders them as PyTorch PixelUnshuffle (channel-major),
// mode 1 as TensorFlow space_to_depth (block-major).
#pragma once

#include "nn/layer.h"

namespace nn {

class Reorg : public Layer
{
public:
    Status load_param(const ParamDict& pd) override;
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;

private:
    int stride = 1;
    int mode = 0;
};

} // namespace nn
