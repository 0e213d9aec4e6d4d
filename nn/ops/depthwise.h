// Depthwise convolution (one input channel per output channel) as tight per-plane loops.
#pragma once

#include "nn/mat.h"
#include "nn/ops/activation.h"
#include "nn/ops/conv_params.h"

namespace nn::ops {

// out channel q = act(bias[q] + in channel q convolved with weights[q][ky][kx]).
// `out` is allocated by the caller with g's output size and in.c channels; bias may be null.
void depthwise_conv(const Mat& in, const ConvGeometry& g, const float* weights, const float* bias,
                    const Activation& act, Mat& out, int num_threads);

} // namespace nn::ops
