// The convolution computation behind Convolution and ConvolutionDepthWise.
#pragma once

#include "nn/mat.h"
#include "nn/ops/conv_params.h"
#include "nn/ops/packed_gemm.h"
#include "nn/ops/winograd.h"
#include "nn/option.h"
#include "nn/status.h"

#include <cstddef>

namespace nn::ops {

// Stored weights rearranged once at load for the fast paths; either part may be empty.
struct PreparedWeights
{
    WinogradWeights winograd; // 3x3 stride 1 layers, where the transform applies
    PackedMatrix gemm;        // W[oc][ic * ky * kx] for one-group layers (not large Winograd ones)
};

// Fills `out` for a layer with these keys and weights W[oc][ic][ky][kx] of in_channels inputs.
void prepare_weights(const ConvParams& p, int in_channels, const float* weights, PreparedWeights& out);

// Convolves a 2-D or 3-D input with weights W[g][oc_g][ic_g][ky][kx] (`weight_count` values,
// kernel_w x kernel_h, p.group groups) plus an optional bias[num_output], then applies the fused
// activation. Checks that the weights fit the input's channel count. `prepared`, when given,
// holds the same weights rearranged (prepare_weights), used where it pays.
Status convolution(const Mat& in, const ConvParams& p, int kernel_w, int kernel_h, const float* weights,
                   size_t weight_count, const float* bias, Mat& out, const Option& opt,
                   const PreparedWeights* prepared = nullptr);

} // namespace nn::ops
