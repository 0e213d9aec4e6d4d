// 3x3 convolution with stride 1 by Winograd's minimal filtering F(m x m, 3x3), m = 6, 4 or 2:
// each m x m block of output takes (m + 2)² multiplications per input-output channel pair
// instead of 9 m². Larger tiles save more multiplications but round larger planes up to whole
// tiles, cost more per transform and lose more precision, so the tile is chosen per call from
// the output size among those kept for the layer.
#pragma once

#include "nn/mat.h"
#include "nn/ops/activation.h"
#include "nn/ops/conv_params.h"
#include "nn/ops/packed_gemm.h"

#include <vector>

namespace nn::ops {

// The kernels of one tile size, transformed once at load: u[(m + 2)²][oc][ic], each
// position's matrix packed for the product.
struct WinogradKernels
{
    int tile = 0; // m, the output tile's side
    std::vector<PackedMatrix> u;
};

struct WinogradWeights
{
    int out_channels = 0;
    int in_channels = 0;
    std::vector<WinogradKernels> kernels; // the tile sizes kept, largest first

    bool empty() const { return kernels.empty(); }
    // The kernels for tile size m, or null when they were not kept.
    const WinogradKernels* find(int m) const;
};

// Whether a layer with these keys may use the transform: 3x3, stride 1, dilation 1, one group,
// and channel counts for which it pays and whose transformed kernels stay within memory.
bool winograd_applies(const ConvParams& p, int in_channels);

// The tile sizes kept for these channel counts. The transformed kernels take (m + 2)² / 9
// times the memory of the stored ones: the largest tiles only for layers with few channels
// (which usually run on large planes), F(2x2) beside F(4x4) for middling ones (on small planes
// it reads less than half the weights), F(2x2) alone for the largest layers.
std::vector<int> winograd_tiles_for(int out_channels, int in_channels);

// weights: W[oc][ic][3][3]; the kernels for each tile size in `tiles` (empty: winograd_tiles_for).
void winograd_transform(const float* weights, int out_channels, int in_channels, WinogradWeights& w,
                        const std::vector<int>& tiles = {});

// The kept tile size that does this output size in the fewest estimated steps on the active
// instruction set, or 0 when none beats the convolution as one matrix product. It depends on
// nothing else (not on the thread count), so a layer's arithmetic is the same on any number of
// threads.
int winograd_choose_tile(const WinogradWeights& w, const ConvGeometry& g);

// out (allocated, g.out_w x g.out_h x out_channels) = act(bias + conv(in, W)) with tile size
// `tile`, one of those kept.
void winograd_conv(const Mat& in, const ConvGeometry& g, const WinogradWeights& w, int tile, const float* bias,
                   const Activation& act, Mat& out, int num_threads);

} // namespace nn::ops
