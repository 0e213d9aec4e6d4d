// Convolution with few input channels (a network's first layer on the image, 3 channels):
// the product's depth is only channels x kernel (27 for 3x3 on RGB), so gathering every window
// into packed columns cost as much as the multiply-adds. Here the input is copied once, padded
// and split by the horizontal stride into phases, so that every tap of a run of output
// positions along a row is one contiguous load; the sums are those of the packed product.
#pragma once

#include "nn/mat.h"
#include "nn/ops/activation.h"
#include "nn/ops/conv_params.h"
#include "nn/ops/packed_gemm.h"

namespace nn::ops {

// Whether conv_few_inputs takes a one-group layer of `in_channels` inputs with this geometry.
bool few_inputs_applies(const ConvGeometry& g, int in_channels);

// out = the convolution of `in` by the weights packed by pack_a (rows = output channels,
// depth = (ic, ky, kx)), each output summed over the depth in order exactly as gemm_packed
// sums it, then the bias, the activation. The same bits at every thread count.
void conv_few_inputs(const Mat& in, const ConvGeometry& g, const PackedMatrix& a, const float* bias,
                     const Activation& act, Mat& out, int num_threads);

} // namespace nn::ops
