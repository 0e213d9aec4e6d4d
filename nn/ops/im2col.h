// Lays out the input windows of a convolution as the columns of a matrix, so that the
// convolution becomes one matrix product.
#pragma once

#include "nn/mat.h"
#include "nn/ops/conv_params.h"

namespace nn::ops {

// For output positions [n0, n1) (row-major over out_h x out_w), writes the matrix of
// rows (ic, ky, kx) over input channels [ic0, ic0 + channels) into `columns`, one row of
// n1 - n0 values per (ic, ky, kx). Cells in the padding read g.pad_value.
void im2col(const Mat& in, int ic0, int channels, const ConvGeometry& g, int n0, int n1, float* columns);

// The same rows with row r at columns + r * row_stride (row_stride >= n1 - n0; the floats
// between rows are left alone).
void im2col(const Mat& in, int ic0, int channels, const ConvGeometry& g, int n0, int n1, float* columns,
            size_t row_stride);

} // namespace nn::ops
