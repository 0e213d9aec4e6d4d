// ShuffleChannel: interleaves channel groups (PyTorch ChannelShuffle; reverse=1 undoes it).
#pragma once

#include "nn/layer.h"

namespace nn {

class ShuffleChannel : public Layer
{
public:
    Status load_param(const ParamDict& pd) override;
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;

private:
    int group = 1;
    int reverse = 0;
};

} // namespace nn
