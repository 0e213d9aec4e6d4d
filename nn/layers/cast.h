// Cast between element types. Tensors here are always float32, so a cast to a narrower
// type rounds the values to that type's precision and the cast back is the identity.
#pragma once

#include "nn/layer.h"

namespace nn {

class Cast : public Layer
{
public:
    enum Type
    {
        Auto = 0,
        Float32 = 1,
        Float16 = 2,
        Int8 = 3,
        BFloat16 = 4
    };

    Status load_param(const ParamDict& pd) override;
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;

    int type_from = Auto;
    int type_to = Auto;
};

} // namespace nn
