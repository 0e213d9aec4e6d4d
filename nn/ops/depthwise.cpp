// Depthwise kernels: each channel is padded into a per-thread plane, then 3x3 and 5x5 kernels
// with stride 1 or 2 run loops whose sizes the compiler knows, vectorised across the row.
#include "nn/ops/depthwise.h"

#include "nn/ops/bias_activation.h"
#include "nn/ops/cpu_dispatch.h"
#include "nn/ops/parallel.h"
#include "nn/ops/scratch.h"

#include <algorithm>
#include <cstring>

namespace nn::ops {

namespace {

struct PlaneArgs
{
    const float* src; // padded plane
    int src_w;        // its row length
    const float* kernel;
    float bias;
    float* dst;
    int out_w;
    int out_h;
};

template <int K, int S> NN_ALWAYS_INLINE void fixed_kernel(const PlaneArgs& a)
{
    float k[K * K];
    for (int i = 0; i < K * K; i++)
        k[i] = a.kernel[i];
    for (int oy = 0; oy < a.out_h; oy++) {
        const float* rows = a.src + size_t(oy) * S * a.src_w;
        float* __restrict dst = a.dst + size_t(oy) * a.out_w;
        for (int ox = 0; ox < a.out_w; ox++) {
            float sum = a.bias;
            for (int ky = 0; ky < K; ky++) {
                const float* r = rows + size_t(ky) * a.src_w + ox * S;
                for (int kx = 0; kx < K; kx++)
                    sum += r[kx] * k[ky * K + kx];
            }
            dst[ox] = sum;
        }
    }
}

NN_MULTIVERSION void kernel_3x3s1(const PlaneArgs& a)
{
    fixed_kernel<3, 1>(a);
}
NN_MULTIVERSION void kernel_3x3s2(const PlaneArgs& a)
{
    fixed_kernel<3, 2>(a);
}
NN_MULTIVERSION void kernel_5x5s1(const PlaneArgs& a)
{
    fixed_kernel<5, 1>(a);
}
NN_MULTIVERSION void kernel_5x5s2(const PlaneArgs& a)
{
    fixed_kernel<5, 2>(a);
}
NN_MULTIVERSION void kernel_7x7s1(const PlaneArgs& a)
{
    fixed_kernel<7, 1>(a);
}

// Any size, stride and dilation.
NN_MULTIVERSION void kernel_generic(const PlaneArgs& a, const ConvGeometry& g)
{
    for (int oy = 0; oy < a.out_h; oy++) {
        float* dst = a.dst + size_t(oy) * a.out_w;
        for (int ox = 0; ox < a.out_w; ox++)
            dst[ox] = a.bias;
        for (int ky = 0; ky < g.kernel_h; ky++) {
            const float* row = a.src + size_t(oy * g.stride_h + ky * g.dilation_h) * a.src_w;
            for (int kx = 0; kx < g.kernel_w; kx++) {
                const float w = a.kernel[ky * g.kernel_w + kx];
                const float* s = row + kx * g.dilation_w;
                for (int ox = 0; ox < a.out_w; ox++)
                    dst[ox] += s[ox * g.stride_w] * w;
            }
        }
    }
}

using FixedKernel = void (*)(const PlaneArgs&);

FixedKernel pick_kernel(const ConvGeometry& g)
{
    if (g.kernel_w != g.kernel_h || g.stride_w != g.stride_h || g.dilation_w != 1 || g.dilation_h != 1)
        return nullptr;
    const int k = g.kernel_w;
    const int s = g.stride_w;
    if (k == 3 && s == 1)
        return kernel_3x3s1;
    if (k == 3 && s == 2)
        return kernel_3x3s2;
    if (k == 5 && s == 1)
        return kernel_5x5s1;
    if (k == 5 && s == 2)
        return kernel_5x5s2;
    if (k == 7 && s == 1)
        return kernel_7x7s1;
    return nullptr;
}

// Copies one channel into `dst` with the padding around it; only the rows and columns the
// kernel reads are needed, which may be fewer than the full padding on the right/bottom.
void pad_plane(const float* src, const ConvGeometry& g, int padded_w, int padded_h, float* dst)
{
    const float value = g.pad_value;
    for (int y = 0; y < padded_h; y++) {
        float* row = dst + size_t(y) * padded_w;
        const int iy = y - g.pads.top;
        if (iy < 0 || iy >= g.in_h) {
            for (int x = 0; x < padded_w; x++)
                row[x] = value;
            continue;
        }
        const int left = std::min(g.pads.left, padded_w);
        const int inside = std::max(0, std::min(g.in_w, padded_w - left));
        for (int x = 0; x < left; x++)
            row[x] = value;
        std::memcpy(row + left, src + size_t(iy) * g.in_w, size_t(inside) * sizeof(float));
        for (int x = left + inside; x < padded_w; x++)
            row[x] = value;
    }
}

} // namespace

void depthwise_conv(const Mat& in, const ConvGeometry& g, const float* weights, const float* bias,
                    const Activation& act, Mat& out, int num_threads)
{
    const FixedKernel fixed = pick_kernel(g);
    const int kernel_size = g.kernel_w * g.kernel_h;
    // The rows and columns the windows reach, padding included.
    const int used_w = (g.out_w - 1) * g.stride_w + (g.kernel_w - 1) * g.dilation_w + 1;
    const int used_h = (g.out_h - 1) * g.stride_h + (g.kernel_h - 1) * g.dilation_h + 1;
    const bool needs_padding = g.pads.left > 0 || g.pads.top > 0 || used_w > g.in_w || used_h > g.in_h;

    parallel_for(in.c, num_threads, [&](int q) {
        PlaneArgs a;
        if (needs_padding) {
            float* plane = scratch(ScratchSlot::Plane, size_t(used_w) * used_h);
            pad_plane(in.channel(q), g, used_w, used_h, plane);
            a.src = plane;
            a.src_w = used_w;
        } else {
            a.src = in.channel(q);
            a.src_w = g.in_w;
        }
        a.kernel = weights + size_t(q) * kernel_size;
        a.bias = bias ? bias[q] : 0.f;
        a.dst = out.channel(q);
        a.out_w = g.out_w;
        a.out_h = g.out_h;
        if (fixed)
            fixed(a);
        else
            kernel_generic(a, g);
        bias_activation(a.dst, size_t(g.out_w) * g.out_h, 0.f, act);
    });
}

} // namespace nn::ops
