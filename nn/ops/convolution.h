// The convolution computation behind Convolution and ConvolutionDepthWise.
#pragma once

#include "nn/mat.h"
#include "nn/ops/conv_params.h"
#include "nn/ops/winograd.h"
#include "nn/option.h"
#include "nn/status.h"

#include <cstddef>

namespace nn::ops {

// Convolves a 2-D or 3-D input with weights W[g][oc_g][ic_g][ky][kx] (`weight_count` values,
// kernel_w x kernel_h, p.group groups) plus an optional bias[num_output], then applies the fused
// activation. Checks that the weights fit the input's channel count. `winograd`, when given,
// holds the same weights transformed, used where it pays.
Status convolution(const Mat& in, const ConvParams& p, int kernel_w, int kernel_h, const float* weights,
                   size_t weight_count, const float* bias, Mat& out, const Option& opt,
                   const WinogradWeights* winograd = nullptr);

} // namespace nn::ops
