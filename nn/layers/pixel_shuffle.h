// PixelShuffle: depth to space. Channels c * r * r become an r-times larger plane of c
// channels; mode 0 orders the source channels as PyTorch PixelShuffle (channel-major),
// mode 1 as TensorFlow depth_to_space (block-major).
#pragma once

#include "nn/layer.h"

namespace nn {

class PixelShuffle : public Layer
{
public:
    Status load_param(const ParamDict& pd) override;
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;

private:
    int upscale_factor = 1;
    int mode = 0;
};

} // namespace nn
