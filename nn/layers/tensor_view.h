// Outer-first axis access for the shape layers (Concat, Slice, Crop, Permute, Reduction,
// Softmax, ...): a tensor's axes as sizes and element strides, in the order the layer keys
// count them (1-D: w; 2-D: h, w; 3-D: c, h, w; 4-D: c, d, h, w), and a strided block copy.
#pragma once

#include "nn/mat.h"
#include "nn/option.h"

#include <cstddef>
#include <string>

namespace nn {

struct TensorView
{
    int rank = 0;
    int size[4] = {1, 1, 1, 1};
    size_t stride[4] = {0, 0, 0, 0};
};

// The axes of `m` outer-first; size[i] and stride[i] for i < rank.
TensorView view_of(const Mat& m);

// The same axes moved to the back of four slots; the leading slots get size 1, stride 0.
inline TensorView padded4(const TensorView& v)
{
    TensorView p;
    p.rank = 4;
    const int shift = 4 - v.rank;
    for (int i = 0; i < v.rank; i++) {
        p.size[i + shift] = v.size[i];
        p.stride[i + shift] = v.stride[i];
    }
    return p;
}

// A fresh tensor whose outer-first axis sizes are sizes[0..rank-1]; empty when a size is not
// positive, the rank is not 1..4, or the total is too large.
Mat make_tensor(int rank, const int* sizes);

// The same logical values under new outer-first sizes (shares the buffer when it can);
// empty when the counts differ.
Mat reshape_outer(const Mat& m, int rank, const int* sizes);

// Outer-first sizes of `m` into sizes[0..3]; returns the rank.
int outer_sizes(const Mat& m, int* sizes);

// Maps a possibly negative axis key to 0..rank-1, or -1 when out of range.
int normalize_axis(int axis, int rank);

// "[w=3 h=4 c=5]" style description for error messages.
std::string shape_text(const Mat& m);

// Copies a block of size[0..3] elements (four nested axes, outer first) between two strided
// layouts. Rows along the last axis are memcpy'd when both strides there are 1. The outer
// three axes may be split over threads when the block is large.
void copy_block(const float* src, const size_t* src_stride, float* dst, const size_t* dst_stride, const int* size,
                const Option& opt);

} // namespace nn
