// Depthwise kernels.
//
// 3x3, 5x5 and 7x7 at stride 1 and 2 read each channel straight from its plane
// (depthwise_direct.inc): no padded copy, the border handled by masked loads, and bias and the
// common activations applied in the registers before the store. Other shapes (dilation,
// unequal sides or strides) take a plain loop over a padded copy of the plane. On AVX-512,
// 3x3 and 5x5 at stride 1 over 7x7 and 14x14 planes compute several rows per vector instead
// (depthwise_flat.inc).
#include "nn/ops/depthwise.h"

#include "nn/ops/bias_activation.h"
#include "nn/ops/cpu_dispatch.h"
#include "nn/ops/depthwise_vectors.h"
#include "nn/ops/parallel.h"
#include "nn/ops/scratch.h"

#include <algorithm>
#include <cstring>

namespace nn::ops {

namespace {

// What the direct kernels do after the sum: the cheap activations in the registers, the
// others over the finished plane.
enum class Fused
{
    none,
    relu,
    clip,  // low, high
    leaky, // slope in low
    by_row
};

struct DirectJob
{
    const float* src;     // the channel's plane, in_w x in_h
    const float* pad_row; // in_w pad values, read for the rows above and below the plane
    float* strip;         // without masked loads: room for the padded columns of one block
    int in_w;
    int in_h;
    int pad_left;
    int pad_top;
    float pad_value;
    const float* kernel; // K x K
    float bias;
    float* dst; // out_w x out_h
    int out_w;
    int out_h;
    Fused fused;
    float low;
    float high;
    const Activation* activation; // for Fused::by_row
};

using DirectKernel = void (*)(const DirectJob&);

#if defined(NN_DEPTHWISE_DIRECT)

namespace avx512 {
using Wide = depthwise_vectors::Zmm16;
using Narrow = depthwise_vectors::Ymm8;
#define NN_DW_TARGET NN_TARGET_AVX512
#define NN_DW_INLINE NN_DW_AVX512_INLINE
#include "nn/ops/depthwise_direct.inc"
#include "nn/ops/depthwise_flat.inc"
#undef NN_DW_TARGET
#undef NN_DW_INLINE
} // namespace avx512

namespace avx2 {
using Wide = depthwise_vectors::Ymm8;
using Narrow = depthwise_vectors::Ymm8;
#define NN_DW_TARGET NN_TARGET_AVX2
#define NN_DW_INLINE NN_DW_AVX2_INLINE
#include "nn/ops/depthwise_direct.inc"
#undef NN_DW_TARGET
#undef NN_DW_INLINE
} // namespace avx2

namespace plain {
using Wide = depthwise_vectors::Xmm4x2;
using Narrow = depthwise_vectors::Xmm4;
#define NN_DW_TARGET __attribute__((flatten))
#define NN_DW_INLINE NN_DW_SSE2_INLINE
#include "nn/ops/depthwise_direct.inc"
#undef NN_DW_TARGET
#undef NN_DW_INLINE
} // namespace plain

// The kernel for one set: wide vectors unless the output rows fit the narrow ones.
template <class Wide, class Narrow, template <class, int, int> class Kernels> DirectKernel pick(int k, int s, int out_w)
{
    const bool narrow = out_w <= Narrow::lanes;
    switch (k * 10 + s) {
    case 31:
        return narrow ? Kernels<Narrow, 3, 1>::get() : Kernels<Wide, 3, 1>::get();
    case 32:
        return narrow ? Kernels<Narrow, 3, 2>::get() : Kernels<Wide, 3, 2>::get();
    case 51:
        return narrow ? Kernels<Narrow, 5, 1>::get() : Kernels<Wide, 5, 1>::get();
    case 52:
        return narrow ? Kernels<Narrow, 5, 2>::get() : Kernels<Wide, 5, 2>::get();
    case 71:
        return narrow ? Kernels<Narrow, 7, 1>::get() : Kernels<Wide, 7, 1>::get();
    case 72:
        return narrow ? Kernels<Narrow, 7, 2>::get() : Kernels<Wide, 7, 2>::get();
    default:
        return nullptr;
    }
}

template <class T, int K, int S> struct Avx512Kernel
{
    static DirectKernel get() { return avx512::direct_kernel<T, K, S>; }
};
template <class T, int K, int S> struct Avx2Kernel
{
    static DirectKernel get() { return avx2::direct_kernel<T, K, S>; }
};
template <class T, int K, int S> struct PlainKernel
{
    static DirectKernel get() { return plain::direct_kernel<T, K, S>; }
};

DirectKernel direct_kernel_for(const ConvGeometry& g)
{
    if (g.kernel_w != g.kernel_h || g.stride_w != g.stride_h || g.dilation_w != 1 || g.dilation_h != 1)
        return nullptr;
    if (g.stride_w != 1 && g.stride_w != 2)
        return nullptr;
    switch (active_isa()) {
    case Isa::avx512:
        if (avx512::flat::suits(g, 7, 3))
            return avx512::flat::kernel<3, 7>;
        if (avx512::flat::suits(g, 7, 5))
            return avx512::flat::kernel<5, 7>;
        if (avx512::flat::suits(g, 14, 3))
            return avx512::flat::kernel<3, 14>;
        if (avx512::flat::suits(g, 14, 5))
            return avx512::flat::kernel<5, 14>;
        return pick<avx512::Wide, avx512::Narrow, Avx512Kernel>(g.kernel_w, g.stride_w, g.out_w);
    case Isa::avx2:
        return pick<avx2::Wide, avx2::Narrow, Avx2Kernel>(g.kernel_w, g.stride_w, g.out_w);
    default:
        return pick<plain::Wide, plain::Narrow, PlainKernel>(g.kernel_w, g.stride_w, g.out_w);
    }
}

#else

DirectKernel direct_kernel_for(const ConvGeometry&)
{
    return nullptr;
}

#endif

void fuse(const Activation& act, DirectJob& j)
{
    j.low = 0.f;
    j.high = 0.f;
    j.activation = &act;
    switch (act.type) {
    case Activation::None:
        j.fused = Fused::none;
        break;
    case Activation::ReLU:
        j.fused = Fused::relu;
        break;
    case Activation::Clip:
        j.fused = Fused::clip;
        j.low = act.a;
        j.high = act.b;
        break;
    case Activation::LeakyReLU:
        j.fused = Fused::leaky;
        j.low = act.a;
        break;
    default:
        j.fused = Fused::by_row;
        break;
    }
}

// Input columns of one block of outputs at most (stride 2, 16 lanes, 7 taps), rounded up to
// whole vectors.
constexpr size_t max_block_columns = 48;

// The fields of a job that are the same for every channel.
DirectJob common_job(const ConvGeometry& g, const Activation& act, const float* pad_row)
{
    DirectJob j;
    j.pad_row = pad_row;
    j.strip = nullptr;
    j.in_w = g.in_w;
    j.in_h = g.in_h;
    j.pad_left = g.pads.left;
    j.pad_top = g.pads.top;
    j.pad_value = g.pad_value;
    j.out_w = g.out_w;
    j.out_h = g.out_h;
    fuse(act, j);
    return j;
}

void direct_conv(DirectKernel kernel, const Mat& in, const ConvGeometry& g, const float* weights, const float* bias,
                 const Activation& act, Mat& out, int num_threads)
{
    const int kernel_size = g.kernel_w * g.kernel_h;
    // Contiguous ranges of channels per task, so each task sets up its row of pad values once.
    const int tasks = std::min(in.c, num_threads > 1 ? num_threads * 4 : 1);
    parallel_for(tasks, num_threads, [&](int task) {
        int q0, q1;
        split_range(in.c, tasks, task, q0, q1);
        float* pad_row = scratch(ScratchSlot::Extra, size_t(g.in_w));
        std::fill(pad_row, pad_row + g.in_w, g.pad_value);
        DirectJob j = common_job(g, act, pad_row);
        j.strip = scratch(ScratchSlot::Plane, max_block_columns * size_t((g.out_h - 1) * g.stride_h + g.kernel_h));
        for (int q = q0; q < q1; q++) {
            j.src = in.channel(q);
            j.kernel = weights + size_t(q) * kernel_size;
            j.bias = bias ? bias[q] : 0.f;
            j.dst = out.channel(q);
            kernel(j);
        }
    });
}

// Any size, stride and dilation, on a padded copy of the plane (`stride` floats per row).
NN_ALWAYS_INLINE void generic_plane_body(const float* src, size_t stride, const ConvGeometry& g, const float* kernel,
                                         float bias, float* dst)
{
    for (int oy = 0; oy < g.out_h; oy++) {
        float* out = dst + size_t(oy) * g.out_w;
        for (int ox = 0; ox < g.out_w; ox++)
            out[ox] = bias;
        for (int ky = 0; ky < g.kernel_h; ky++) {
            const float* row = src + size_t(oy * g.stride_h + ky * g.dilation_h) * stride;
            for (int kx = 0; kx < g.kernel_w; kx++) {
                const float w = kernel[ky * g.kernel_w + kx];
                const float* s = row + kx * g.dilation_w;
                for (int ox = 0; ox < g.out_w; ox++)
                    out[ox] += s[ox * g.stride_w] * w;
            }
        }
    }
}

NN_MULTIVERSION(void, generic_plane,
                (const float* src, size_t stride, const ConvGeometry& g, const float* kernel, float bias, float* dst),
                (src, stride, g, kernel, bias, dst))

// The padded plane: `rows` x `width`, cells outside the input hold the pad value.
void pad_plane(const float* in, const ConvGeometry& g, int rows, int width, float* dst)
{
    const int left = std::min(g.pads.left, width);
    const int inside_end = std::min(width, g.pads.left + g.in_w);
    for (int y = 0; y < rows; y++) {
        float* row = dst + size_t(y) * width;
        const int iy = y - g.pads.top;
        if (iy < 0 || iy >= g.in_h || inside_end <= left) {
            std::fill(row, row + width, g.pad_value);
            continue;
        }
        std::fill(row, row + left, g.pad_value);
        std::memcpy(row + left, in + size_t(iy) * g.in_w, size_t(inside_end - left) * sizeof(float));
        std::fill(row + inside_end, row + width, g.pad_value);
    }
}

void generic_conv(const Mat& in, const ConvGeometry& g, const float* weights, const float* bias, const Activation& act,
                  Mat& out, int num_threads)
{
    const int rows = (g.out_h - 1) * g.stride_h + (g.kernel_h - 1) * g.dilation_h + 1;
    const int width = (g.out_w - 1) * g.stride_w + (g.kernel_w - 1) * g.dilation_w + 1;
    const int kernel_size = g.kernel_w * g.kernel_h;
    const int tasks = std::min(in.c, num_threads > 1 ? num_threads * 4 : 1);
    parallel_for(tasks, num_threads, [&](int task) {
        int q0, q1;
        split_range(in.c, tasks, task, q0, q1);
        float* plane = scratch(ScratchSlot::Plane, size_t(width) * rows);
        for (int q = q0; q < q1; q++) {
            pad_plane(in.channel(q), g, rows, width, plane);
            float* dst = out.channel(q);
            generic_plane(plane, size_t(width), g, weights + size_t(q) * kernel_size, bias ? bias[q] : 0.f, dst);
            bias_activation(dst, size_t(g.out_w) * g.out_h, 0.f, act);
        }
    });
}

} // namespace

void depthwise_conv(const Mat& in, const ConvGeometry& g, const float* weights, const float* bias,
                    const Activation& act, Mat& out, int num_threads)
{
    if (const DirectKernel kernel = direct_kernel_for(g))
        direct_conv(kernel, in, g, weights, bias, act, out, num_threads);
    else
        generic_conv(in, g, weights, bias, act, out, num_threads);
}

} // namespace nn::ops
