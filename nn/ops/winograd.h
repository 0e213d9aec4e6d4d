// 3x3 convolution with stride 1 by Winograd's minimal filtering F(4x4, 3x3): each 4x4 block
// of output takes 36 multiplications per input-output channel pair instead of 144.
#pragma once

#include "nn/mat.h"
#include "nn/ops/activation.h"
#include "nn/ops/conv_params.h"
#include "nn/ops/packed_gemm.h"

#include <vector>

namespace nn::ops {

// Kernels transformed once at load: u[36][oc][ic], each position's matrix packed for the product.
struct WinogradWeights
{
    int out_channels = 0;
    int in_channels = 0;
    std::vector<PackedMatrix> u;

    bool empty() const { return u.empty(); }
};

// Whether a layer with these keys may use the transform: 3x3, stride 1, dilation 1, one group,
// and channel counts for which it pays. Large layers are left out because the transformed
// kernels take four times the memory and such layers usually run on small planes.
bool winograd_applies(const ConvParams& p, int in_channels);

// weights: W[oc][ic][3][3].
void winograd_transform(const float* weights, int out_channels, int in_channels, WinogradWeights& w);

// Whether the transform pays for this output size (enough 4x4 blocks).
bool winograd_pays(const ConvGeometry& g);

// out (allocated, g.out_w x g.out_h x out_channels) = act(bias + conv(in, W)).
void winograd_conv(const Mat& in, const ConvGeometry& g, const WinogradWeights& w, const float* bias,
                   const Activation& act, Mat& out, int num_threads);

} // namespace nn::ops
