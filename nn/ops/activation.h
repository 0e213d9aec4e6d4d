// The activation that Convolution, ConvolutionDepthWise, the Deconvolutions and InnerProduct
// apply to every output value after the bias (keys 9 and 10 of their layer lines). It sits with
// the kernels, which apply it inside their loops, so that no kernel depends on a layer.
#pragma once

#include "nn/mat.h"
#include "nn/param_dict.h"
#include "nn/status.h"

#include <cstddef>

namespace nn {

struct Activation
{
    enum Type
    {
        None = 0,
        ReLU = 1,
        LeakyReLU = 2,
        Clip = 3,
        Sigmoid = 4,
        Mish = 5,
        HardSwish = 6
    };

    int type = None;
    // Leaky slope, clip bounds, or hard-swish alpha and beta, depending on the type.
    float a = 0.f;
    float b = 0.f;

    bool is_none() const { return type == None; }

    float apply(float v) const;
    // In place over `count` consecutive values.
    void apply(float* data, size_t count) const;
    // In place over every channel of `m` (the gaps between channels are left alone).
    void apply(Mat& m) const;
};

// Reads keys 9 (type) and 10 (its float parameters). An unknown type, or too few parameters
// for the type, is refused with a message naming the key.
Status load_activation(const ParamDict& pd, Activation& act);

} // namespace nn
