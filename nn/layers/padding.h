// Padding: adds borders with a constant (or per-channel constants), the replicated edge, or a
// mirror image without the edge (NumPy "reflect"). Keys 0-3 top, bottom, left, right;
// 7/8 front/behind pad channels of a 3-D tensor and depth of a 4-D one.
#pragma once

#include "nn/layer.h"

namespace nn {

class Padding : public Layer
{
public:
    enum Type
    {
        Constant = 0,
        Replicate = 1,
        Reflect = 2
    };

    Status load_param(const ParamDict& pd) override;
    Status load_model(WeightReader& wr) override;
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;

private:
    int top = 0, bottom = 0, left = 0, right = 0;
    int front = 0, behind = 0;
    int type = Constant;
    float value = 0.f;
    int per_channel_pad_data_size = 0;
    Mat per_channel_pad_data;
};

} // namespace nn
