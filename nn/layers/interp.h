// Interp: resizes the planes of a tensor by nearest, bilinear or bicubic interpolation, to a
// fixed size (keys 3/4), by scale factors (keys 1/2), or to the size of a second input
// (key 5). A 2-D tensor is resized along w only; a 1-D tensor of n values becomes n constant
// planes. Size expressions (key 9) are refused.
#pragma once

#include "nn/layer.h"

namespace nn {

class Interp : public Layer
{
public:
    enum ResizeType
    {
        Nearest = 1,
        Bilinear = 2,
        Bicubic = 3
    };

    Status load_param(const ParamDict& pd) override;
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;
    int min_inputs() const override { return 1; }
    int max_inputs() const override { return 2; }

private:
    int resize_type = Nearest;
    float height_scale = 1.f;
    float width_scale = 1.f;
    int output_height = 0;
    int output_width = 0;
    int dynamic_target_size = 0;
    int align_corner = 0;
};

} // namespace nn
