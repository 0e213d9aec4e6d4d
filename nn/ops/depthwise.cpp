// Depthwise kernels. Each channel is first copied into a per-thread plane with its padding
// (and, for stride 2, each row split into its even and odd columns), wide enough that every
// output row is a whole number of vectors. The 3x3, 5x5 and 7x7 kernels then run loops of
// known size over GCC vector types, which every instruction-set copy (cpu_dispatch.h)
// compiles to its own vector width. Other shapes take a plain loop.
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
    const float* src;  // the prepared plane
    size_t row_stride; // floats from one prepared row to the next
    size_t odd_offset; // stride 2: where a row's odd columns start
    const float* kernel;
    float bias;
    float* dst;        // vector kernels write whole vectors: dst_stride is a multiple of V
    size_t dst_stride; // floats from one output row to the next
    int out_w;
    int out_h;
};

// The multiply-adds of one output vector are summed per kernel row first: each row's
// partial sum is an independent chain, so the processor overlaps them instead of waiting on
// one long chain of dependent multiply-adds. (Everything touching the vector type stays in
// this one function: a helper returning it would be compiled for the baseline target first.)
template <int K, int S, int V> NN_ALWAYS_INLINE void vector_kernel(const PlaneArgs& a)
{
    typedef float vec __attribute__((vector_size(V * sizeof(float))));
    float k[K * K];
    for (int i = 0; i < K * K; i++)
        k[i] = a.kernel[i];
    const int blocks = (a.out_w + V - 1) / V;
    for (int oy = 0; oy < a.out_h; oy++) {
        const float* rows = a.src + size_t(oy) * S * a.row_stride;
        float* out = a.dst + size_t(oy) * a.dst_stride;
        for (int b = 0; b < blocks; b++) {
            const int ox = b * V;
            vec sum = vec{} + a.bias;
            for (int ky = 0; ky < K; ky++) {
                const float* row = rows + size_t(ky) * a.row_stride;
                vec part = vec{};
                for (int kx = 0; kx < K; kx++) {
                    const float* p = S == 1 ? row + ox + kx : row + (kx % 2) * a.odd_offset + ox + kx / 2;
                    vec x; // an unaligned load
                    std::memcpy(&x, p, sizeof x);
                    part += x * k[ky * K + kx];
                }
                sum += part;
            }
            std::memcpy(out + ox, &sum, sizeof sum);
        }
    }
}

#define NN_DEPTHWISE_KERNEL(K, S, V)                                                                                   \
    NN_ALWAYS_INLINE void kernel_##K##x##K##s##S##_v##V##_body(const PlaneArgs& a)                                     \
    {                                                                                                                  \
        vector_kernel<K, S, V>(a);                                                                                     \
    }                                                                                                                  \
    NN_MULTIVERSION(void, kernel_##K##x##K##s##S##_v##V, (const PlaneArgs& a), (a))

NN_DEPTHWISE_KERNEL(3, 1, 8)
NN_DEPTHWISE_KERNEL(3, 1, 16)
NN_DEPTHWISE_KERNEL(3, 2, 8)
NN_DEPTHWISE_KERNEL(3, 2, 16)
NN_DEPTHWISE_KERNEL(5, 1, 8)
NN_DEPTHWISE_KERNEL(5, 1, 16)
NN_DEPTHWISE_KERNEL(5, 2, 8)
NN_DEPTHWISE_KERNEL(5, 2, 16)
NN_DEPTHWISE_KERNEL(7, 1, 8)
NN_DEPTHWISE_KERNEL(7, 1, 16)

#undef NN_DEPTHWISE_KERNEL

// Any size, stride and dilation, on a plainly padded plane.
NN_ALWAYS_INLINE void kernel_generic_body(const PlaneArgs& a, const ConvGeometry& g)
{
    for (int oy = 0; oy < a.out_h; oy++) {
        float* dst = a.dst + size_t(oy) * a.dst_stride;
        for (int ox = 0; ox < a.out_w; ox++)
            dst[ox] = a.bias;
        for (int ky = 0; ky < g.kernel_h; ky++) {
            const float* row = a.src + size_t(oy * g.stride_h + ky * g.dilation_h) * a.row_stride;
            for (int kx = 0; kx < g.kernel_w; kx++) {
                const float w = a.kernel[ky * g.kernel_w + kx];
                const float* s = row + kx * g.dilation_w;
                for (int ox = 0; ox < a.out_w; ox++)
                    dst[ox] += s[ox * g.stride_w] * w;
            }
        }
    }
}

NN_MULTIVERSION(void, kernel_generic, (const PlaneArgs& a, const ConvGeometry& g), (a, g))

using VectorKernel = void (*)(const PlaneArgs&);

struct Plan
{
    VectorKernel kernel = nullptr; // null: the generic loop
    int stride = 1;
    int vector = 1;
};

Plan plan(const ConvGeometry& g)
{
    Plan p;
    if (g.kernel_w != g.kernel_h || g.stride_w != g.stride_h || g.dilation_w != 1 || g.dilation_h != 1)
        return p;
    const bool wide = g.out_w >= 24;
    const int k = g.kernel_w;
    const int s = g.stride_w;
    if (k == 3 && s == 1)
        p.kernel = wide ? kernel_3x3s1_v16 : kernel_3x3s1_v8;
    else if (k == 3 && s == 2)
        p.kernel = wide ? kernel_3x3s2_v16 : kernel_3x3s2_v8;
    else if (k == 5 && s == 1)
        p.kernel = wide ? kernel_5x5s1_v16 : kernel_5x5s1_v8;
    else if (k == 5 && s == 2)
        p.kernel = wide ? kernel_5x5s2_v16 : kernel_5x5s2_v8;
    else if (k == 7 && s == 1)
        p.kernel = wide ? kernel_7x7s1_v16 : kernel_7x7s1_v8;
    if (p.kernel) {
        p.stride = s;
        p.vector = wide ? 16 : 8;
    }
    return p;
}

// The prepared plane: `rows` rows of padded input; with stride 2 each row holds its even
// columns and then its odd columns, `half` each. Cells outside the input hold the pad value.
struct Layout
{
    int rows;
    int width;     // padded columns per row
    size_t stride; // floats per prepared row
    size_t half;   // stride 2: offset of the odd columns
    bool split;
};

Layout layout(const ConvGeometry& g, const Plan& p)
{
    Layout l;
    l.rows = (g.out_h - 1) * g.stride_h + (g.kernel_h - 1) * g.dilation_h + 1;
    if (!p.kernel) {
        l.width = (g.out_w - 1) * g.stride_w + (g.kernel_w - 1) * g.dilation_w + 1;
        l.stride = size_t(l.width);
        l.half = 0;
        l.split = false;
        return l;
    }
    const int padded_out = (g.out_w + p.vector - 1) / p.vector * p.vector;
    if (p.stride == 1) {
        l.width = padded_out + g.kernel_w - 1;
        l.stride = size_t(l.width);
        l.half = 0;
        l.split = false;
    } else {
        l.half = size_t(padded_out + (g.kernel_w - 1) / 2);
        l.width = int(2 * l.half);
        l.stride = 2 * l.half;
        l.split = true;
    }
    return l;
}

// One padded row of `width` columns: column x holds input column x - left, or the pad value.
void pad_row(const float* in, const ConvGeometry& g, int width, float* row)
{
    const float value = g.pad_value;
    const int left = std::min(g.pads.left, width);
    const int inside_end = std::min(width, g.pads.left + g.in_w);
    for (int x = 0; x < left; x++)
        row[x] = value;
    if (inside_end > left)
        std::memcpy(row + left, in, size_t(inside_end - left) * sizeof(float));
    for (int x = std::max(left, inside_end); x < width; x++)
        row[x] = value;
}

NN_ALWAYS_INLINE void split_columns_body(const float* row, size_t half, float* even, float* odd)
{
    for (size_t j = 0; j < half; j++) {
        even[j] = row[2 * j];
        odd[j] = row[2 * j + 1];
    }
}

NN_MULTIVERSION(void, split_columns, (const float* row, size_t half, float* even, float* odd), (row, half, even, odd))

// `line` holds one padded row for the stride-2 layout (l.width floats).
void prepare_plane(const float* src, const ConvGeometry& g, const Layout& l, float* line, float* dst)
{
    for (int y = 0; y < l.rows; y++) {
        float* row = dst + size_t(y) * l.stride;
        const int iy = y - g.pads.top;
        if (iy < 0 || iy >= g.in_h) {
            for (size_t x = 0; x < l.stride; x++)
                row[x] = g.pad_value;
            continue;
        }
        const float* in = src + size_t(iy) * g.in_w;
        if (!l.split) {
            pad_row(in, g, l.width, row);
        } else {
            pad_row(in, g, l.width, line);
            split_columns(line, l.half, row, row + l.half);
        }
    }
}

} // namespace

void depthwise_conv(const Mat& in, const ConvGeometry& g, const float* weights, const float* bias,
                    const Activation& act, Mat& out, int num_threads)
{
    const Plan p = plan(g);
    const Layout l = layout(g, p);
    const int kernel_size = g.kernel_w * g.kernel_h;

    // Rows that are not a whole number of vectors are computed into a staging plane first.
    const int padded_out = p.kernel ? (g.out_w + p.vector - 1) / p.vector * p.vector : g.out_w;
    const bool staged = padded_out != g.out_w;

    // Contiguous ranges of channels per task, so each task fetches its scratch planes once.
    const int tasks = std::min(in.c, num_threads > 1 ? num_threads * 4 : 1);
    parallel_for(tasks, num_threads, [&](int task) {
        int q0, q1;
        split_range(in.c, tasks, task, q0, q1);
        float* plane = scratch(ScratchSlot::Plane, l.stride * size_t(l.rows));
        float* line = scratch(ScratchSlot::Extra, size_t(l.width));
        float* stage = staged ? scratch(ScratchSlot::Columns, size_t(padded_out) * g.out_h) : nullptr;
        for (int q = q0; q < q1; q++) {
            prepare_plane(in.channel(q), g, l, line, plane);
            PlaneArgs a;
            a.src = plane;
            a.row_stride = l.stride;
            a.odd_offset = l.half;
            a.kernel = weights + size_t(q) * kernel_size;
            a.bias = bias ? bias[q] : 0.f;
            a.dst = staged ? stage : out.channel(q);
            a.dst_stride = size_t(padded_out);
            a.out_w = g.out_w;
            a.out_h = g.out_h;
            if (p.kernel)
                p.kernel(a);
            else
                kernel_generic(a, g);
            float* dst = out.channel(q);
            if (staged)
                for (int y = 0; y < g.out_h; y++)
                    std::memcpy(dst + size_t(y) * g.out_w, stage + size_t(y) * padded_out,
                                size_t(g.out_w) * sizeof(float));
            bias_activation(dst, size_t(g.out_w) * g.out_h, 0.f, act);
        }
    });
}

} // namespace nn::ops
