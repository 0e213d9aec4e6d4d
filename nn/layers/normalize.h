// Normalize: divides values by their L2 norm taken across channels, across the spatial
// plane, or both, then multiplies by a learned scale (shared or per channel). With
// across_spatial=0, across_channel=1 this is PyTorch's F.normalize(x, dim=0 of [C,H,W]).
#pragma once

#include "nn/layer.h"

namespace nn {

class Normalize : public Layer
{
public:
    Status load_param(const ParamDict& pd) override;
    Status load_model(WeightReader& wr) override;
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;

private:
    int across_spatial = 0;
    int channel_shared = 0;
    float eps = 0.0001f;
    int scale_data_size = 0;
    int across_channel = 1;
    // How eps enters: 0 sqrt(sum + eps) (Caffe), 1 max(sqrt(sum), eps) (PyTorch),
    // 2 sqrt(max(sum, eps)) (TensorFlow).
    int eps_mode = 0;
    Mat scale_data;
};

} // namespace nn
