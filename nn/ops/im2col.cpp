// im2col with the padding handled in place: each output row segment is split into the part
// left of the input, the part inside (a copy, contiguous for stride 1) and the part right of it.
#include "nn/ops/im2col.h"

#include "nn/ops/cpu_dispatch.h"

#include <algorithm>
#include <cstring>

namespace nn::ops {

namespace {

NN_ALWAYS_INLINE void fill(float* dst, int count, float value)
{
    for (int i = 0; i < count; i++)
        dst[i] = value;
}

// x / stride for x >= 0, without a division for the common strides (a division costs more
// than copying a short row).
NN_ALWAYS_INLINE int divide(int x, int stride)
{
    return stride == 1 ? x : stride == 2 ? x >> 1 : x / stride;
}

// dst[t] = src[ix0 + t * stride] where that index lies in [0, width), else pad.
NN_ALWAYS_INLINE void gather_row(const float* src, int width, int ix0, int stride, int count, float pad, bool wide,
                                 float* dst)
{
    int t_lo = 0;
    if (ix0 < 0)
        t_lo = std::min(count, divide(-ix0 + stride - 1, stride));
    int t_hi = 0;
    if (ix0 < width)
        t_hi = std::min(count, divide(width - 1 - ix0, stride) + 1);
    t_hi = std::max(t_hi, t_lo);
    fill(dst, t_lo, pad);
    if (stride == 1) {
        std::memcpy(dst + t_lo, src + ix0 + t_lo, size_t(t_hi - t_lo) * sizeof(float));
    } else if (stride == 2) {
        // Every other value of two vectors by one shuffle, where both vectors lie inside the
        // row (the odd value after the last one taken may not): with `wide` 16 at a time (two
        // instructions on AVX-512; on narrower sets the shuffles across registers measured
        // slower than four at a time), then 4.
        using v4 = float __attribute__((vector_size(4 * sizeof(float))));
        using v16 = float __attribute__((vector_size(16 * sizeof(float))));
        const float* s = src + ix0 + t_lo * 2;
        int t = t_lo;
        for (; wide && t + 16 <= t_hi && ix0 + 2 * t + 32 <= width; t += 16, s += 32) {
            v16 a, b;
            std::memcpy(&a, s, sizeof a);
            std::memcpy(&b, s + 16, sizeof b);
            const v16 even = __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
            std::memcpy(dst + t, &even, sizeof even);
        }
        for (; t + 4 <= t_hi && ix0 + 2 * t + 8 <= width; t += 4, s += 8) {
            v4 a, b;
            std::memcpy(&a, s, sizeof a);
            std::memcpy(&b, s + 4, sizeof b);
            const v4 even = __builtin_shufflevector(a, b, 0, 2, 4, 6);
            std::memcpy(dst + t, &even, sizeof even);
        }
        for (; t < t_hi; t++, s += 2)
            dst[t] = *s;
    } else {
        const float* s = src + ix0 + t_lo * stride;
        for (int t = t_lo; t < t_hi; t++, s += stride)
            dst[t] = *s;
    }
    fill(dst + t_hi, count - t_hi, pad);
}

// The body of im2col; `wide`: the stride-2 gather takes 16 values at a time.
NN_ALWAYS_INLINE void im2col_rows_body(const Mat& in, int ic0, int channels, const ConvGeometry& g, int n0, int n1,
                                       float* columns, size_t row_stride, bool wide)
{
    const size_t cols = row_stride;
    // The output position of n0, worked out once: a division costs more than a short row.
    const int oy0 = n0 / g.out_w;
    const int ox0 = n0 % g.out_w;
    for (int ic = 0; ic < channels; ic++) {
        const float* plane = in.channel(ic0 + ic);
        for (int ky = 0; ky < g.kernel_h; ky++) {
            for (int kx = 0; kx < g.kernel_w; kx++) {
                float* dst = columns + size_t((ic * g.kernel_h + ky) * g.kernel_w + kx) * cols;
                int n = n0;
                // The output position of n, advanced run by run instead of divided out.
                int oy = oy0;
                int ox = ox0;
                while (n < n1) {
                    const int len = std::min(g.out_w - ox, n1 - n);
                    const int iy = oy * g.stride_h + ky * g.dilation_h - g.pads.top;
                    if (iy < 0 || iy >= g.in_h) {
                        fill(dst, len, g.pad_value);
                    } else {
                        const int ix0 = ox * g.stride_w + kx * g.dilation_w - g.pads.left;
                        gather_row(plane + size_t(iy) * g.in_w, g.in_w, ix0, g.stride_w, len, g.pad_value, wide, dst);
                    }
                    dst += len;
                    n += len;
                    ox = 0;
                    oy++;
                }
            }
        }
    }
}

// Compiled for AVX-512, where the wide gather pays, and for the baseline, which AVX2 runs too
// (compiled for AVX2 the same loops measured 5-15 % slower on the 3x3 stride-2 stems).
NN_TARGET_AVX512 void im2col_rows_avx512(const Mat& in, int ic0, int channels, const ConvGeometry& g, int n0, int n1,
                                         float* columns, size_t row_stride)
{
    im2col_rows_body(in, ic0, channels, g, n0, n1, columns, row_stride, true);
}

__attribute__((flatten)) void im2col_rows_plain(const Mat& in, int ic0, int channels, const ConvGeometry& g, int n0,
                                                int n1, float* columns, size_t row_stride)
{
    im2col_rows_body(in, ic0, channels, g, n0, n1, columns, row_stride, false);
}

} // namespace

void im2col(const Mat& in, int ic0, int channels, const ConvGeometry& g, int n0, int n1, float* columns)
{
    im2col(in, ic0, channels, g, n0, n1, columns, size_t(n1 - n0));
}

void im2col(const Mat& in, int ic0, int channels, const ConvGeometry& g, int n0, int n1, float* columns,
            size_t row_stride)
{
    if (active_isa() == Isa::avx512)
        im2col_rows_avx512(in, ic0, channels, g, n0, n1, columns, row_stride);
    else
        im2col_rows_plain(in, ic0, channels, g, n0, n1, columns, row_stride);
}

} // namespace nn::ops
