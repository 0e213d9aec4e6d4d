// Winograd F(m x m, 3x3) with the interpolation points 0, ±1 (m = 2), 0, ±1, ±2 (m = 4) and
// 0, ±1, ±2, ±1/2 (m = 6), each with infinity:
//   Y = Aᵀ [ (G g Gᵀ) ⊙ (Bᵀ d B) ] A
// for each (m + 2)² input tile d (overlapping by 2) and m x m output tile Y. Per block of tiles
// the input tiles are transformed straight into the panels the packed product reads
// (ops/packed_gemm.h: for each of the (m + 2)² positions, a matrix of input channels by tiles),
// the element-wise products summed over input channels are one matrix product per position,
// m[p] = u[p] · v[p], and the results are transformed back with the bias and activation. When
// the plane has fewer blocks than there are threads, the three steps run one after the other
// over the whole plane instead, each split its own way (channels, positions x rows x columns,
// output channels).
#include "nn/ops/winograd.h"

#include "nn/ops/bias_activation.h"
#include "nn/ops/cpu_dispatch.h"
#include "nn/ops/parallel.h"
#include "nn/ops/scratch.h"

#include <algorithm>
#include <cstring>

namespace nn::ops {

namespace {

// Floats of transformed input and output a block may use, so a block stays in L2.
constexpr size_t block_budget = 384 * 1024;

// Tiles handled together: eight neighbours in one tile row, so the transforms run as loops
// over eight lanes that the compiler turns into vector instructions.
constexpr int group = 8;

// The one-dimensional transforms, for each tile size: Bᵀ d (input), Aᵀ m (output). The
// factored forms share the sums of the symmetric points.
NN_ALWAYS_INLINE void input_1d(const float (&d)[4], float (&r)[4])
{
    r[0] = d[0] - d[2];
    r[1] = d[1] + d[2];
    r[2] = d[2] - d[1];
    r[3] = d[1] - d[3];
}

NN_ALWAYS_INLINE void input_1d(const float (&d)[6], float (&r)[6])
{
    r[0] = 4.f * d[0] - 5.f * d[2] + d[4];
    r[1] = -4.f * d[1] - 4.f * d[2] + d[3] + d[4];
    r[2] = 4.f * d[1] - 4.f * d[2] - d[3] + d[4];
    r[3] = -2.f * d[1] - d[2] + 2.f * d[3] + d[4];
    r[4] = 2.f * d[1] - d[2] - 2.f * d[3] + d[4];
    r[5] = 4.f * d[1] - 5.f * d[3] + d[5];
}

NN_ALWAYS_INLINE void input_1d(const float (&d)[8], float (&r)[8])
{
    const float a = d[2] + d[6] - 4.25f * d[4];
    const float b = d[1] + d[5] - 4.25f * d[3];
    const float c = 0.25f * d[2] - 1.25f * d[4] + d[6];
    const float e = 0.5f * d[1] - 2.5f * d[3] + 2.f * d[5];
    const float f = 4.f * d[2] - 5.f * d[4] + d[6];
    const float h = 2.f * d[1] - 2.5f * d[3] + 0.5f * d[5];
    r[0] = d[0] - d[6] + 5.25f * (d[4] - d[2]);
    r[1] = a + b;
    r[2] = a - b;
    r[3] = c + e;
    r[4] = c - e;
    r[5] = f + h;
    r[6] = f - h;
    r[7] = d[7] - d[1] + 5.25f * (d[3] - d[5]);
}

NN_ALWAYS_INLINE void output_1d(const float (&m)[4], float (&y)[2])
{
    y[0] = m[0] + m[1] + m[2];
    y[1] = m[1] - m[2] - m[3];
}

NN_ALWAYS_INLINE void output_1d(const float (&m)[6], float (&y)[4])
{
    const float a = m[1] + m[2], b = m[1] - m[2], c = m[3] + m[4], e = m[3] - m[4];
    y[0] = m[0] + a + c;
    y[1] = b + 2.f * e;
    y[2] = a + 4.f * c;
    y[3] = b + 8.f * e + m[5];
}

NN_ALWAYS_INLINE void output_1d(const float (&m)[8], float (&y)[6])
{
    const float a = m[1] + m[2], b = m[1] - m[2], c = m[3] + m[4];
    const float e = m[3] - m[4], f = m[5] + m[6], h = m[5] - m[6];
    y[0] = m[0] + a + c + f;
    y[1] = b + 2.f * e + 0.5f * h;
    y[2] = a + 4.f * c + 0.25f * f;
    y[3] = b + 8.f * e + 0.125f * h;
    y[4] = a + 16.f * c + 0.0625f * f;
    y[5] = b + 32.f * e + 0.03125f * h + m[7];
}

// G, applied to the kernels at load time in double precision.
constexpr double g2[4][3] = {{1, 0, 0}, {0.5, 0.5, 0.5}, {0.5, -0.5, 0.5}, {0, 0, 1}};
constexpr double g4[6][3] = {{1.0 / 4, 0, 0},          {-1.0 / 6, -1.0 / 6, -1.0 / 6}, {-1.0 / 6, 1.0 / 6, -1.0 / 6},
                             {1.0 / 24, 1.0 / 12, 1.0 / 6}, {1.0 / 24, -1.0 / 12, 1.0 / 6}, {0, 0, 1}};
constexpr double g6[8][3] = {{1, 0, 0},
                             {-2.0 / 9, -2.0 / 9, -2.0 / 9},
                             {-2.0 / 9, 2.0 / 9, -2.0 / 9},
                             {1.0 / 90, 1.0 / 45, 2.0 / 45},
                             {1.0 / 90, -1.0 / 45, 2.0 / 45},
                             {32.0 / 45, 16.0 / 45, 8.0 / 45},
                             {32.0 / 45, -16.0 / 45, 8.0 / 45},
                             {0, 0, 1}};

const double* kernel_matrix(int m)
{
    return m == 2 ? &g2[0][0] : m == 4 ? &g4[0][0] : &g6[0][0];
}

// Transforms the input tiles [t, t + count) of one tile row (count <= group), one channel, into
// v[p * stride + (t - t0)]. Tiles beyond count are computed on padding and not stored.
template <int M>
NN_ALWAYS_INLINE void transform_input_body(const float* plane, const ConvGeometry& g, int ty, int tx, int count,
                                           float* v, size_t stride)
{
    constexpr int n = M + 2;
    constexpr int strip_w = group * M + 2; // input columns the group's tiles cover
    // The n input rows and strip_w columns of the group, padded.
    float d[n][strip_w];
    const int y0 = ty * M - g.pads.top;
    const int x0 = tx * M - g.pads.left;
    for (int i = 0; i < n; i++) {
        const int y = y0 + i;
        if (y < 0 || y >= g.in_h) {
            for (int x = 0; x < strip_w; x++)
                d[i][x] = g.pad_value;
            continue;
        }
        const float* row = plane + size_t(y) * g.in_w;
        if (x0 >= 0 && x0 + strip_w <= g.in_w) {
            std::memcpy(d[i], row + x0, sizeof d[i]);
        } else {
            for (int x = 0; x < strip_w; x++) {
                const int ix = x0 + x;
                d[i][x] = ix >= 0 && ix < g.in_w ? row[ix] : g.pad_value;
            }
        }
    }
    // Down the columns: c = Bᵀ d, for every column of the strip at once.
    float c[n][strip_w];
    for (int x = 0; x < strip_w; x++) {
        float col[n], r[n];
        for (int j = 0; j < n; j++)
            col[j] = d[j][x];
        input_1d(col, r);
        for (int k = 0; k < n; k++)
            c[k][x] = r[k];
    }
    // Along the rows: tile t uses columns M t .. M t + n - 1; regroup them by column phase so
    // that the group's tiles are consecutive lanes.
    for (int k = 0; k < n; k++) {
        float e[n][group];
        for (int j = 0; j < n; j++)
            for (int t = 0; t < group; t++)
                e[j][t] = c[k][t * M + j];
        float r[n][group];
        for (int t = 0; t < group; t++) {
            float col[n], out[n];
            for (int j = 0; j < n; j++)
                col[j] = e[j][t];
            input_1d(col, out);
            for (int l = 0; l < n; l++)
                r[l][t] = out[l];
        }
        for (int l = 0; l < n; l++) {
            float* dst = v + size_t(k * n + l) * stride;
            for (int t = 0; t < count; t++)
                dst[t] = r[l][t];
        }
    }
}

// Transforms m[p * stride + t] for `count` tiles of one tile row back into output tiles of one
// channel, with bias and activation.
template <int M>
NN_ALWAYS_INLINE void transform_output_body(const float* m, size_t stride, int ty, int tx, int count,
                                            const ConvGeometry& g, float bias, const Activation& act, float* plane)
{
    constexpr int n = M + 2;
    float in[n * n][group];
    for (int p = 0; p < n * n; p++) {
        for (int t = 0; t < count; t++)
            in[p][t] = m[p * stride + t];
        for (int t = count; t < group; t++)
            in[p][t] = 0.f;
    }
    // Down the columns: c (M x n) = Aᵀ in.
    float c[M][n][group];
    for (int j = 0; j < n; j++)
        for (int t = 0; t < group; t++) {
            float col[n], y[M];
            for (int i = 0; i < n; i++)
                col[i] = in[i * n + j][t];
            output_1d(col, y);
            for (int i = 0; i < M; i++)
                c[i][j][t] = y[i];
        }
    // Along the rows, then into the plane (tile t covers columns M t .. M t + M - 1).
    const int oy = ty * M;
    const int ox = tx * M;
    const int rows = std::min(M, g.out_h - oy);
    const int cols = std::min(count * M, g.out_w - ox);
    for (int i = 0; i < rows; i++) {
        float y[M][group];
        for (int t = 0; t < group; t++) {
            float col[n], out[M];
            for (int j = 0; j < n; j++)
                col[j] = c[i][j][t];
            output_1d(col, out);
            for (int l = 0; l < M; l++)
                y[l][t] = out[l];
        }
        float line[group * M];
        for (int t = 0; t < group; t++)
            for (int l = 0; l < M; l++)
                line[t * M + l] = y[l][t];
        float* dst = plane + size_t(oy + i) * g.out_w + ox;
        std::memcpy(dst, line, size_t(cols) * sizeof(float));
        bias_activation(dst, size_t(cols), bias, act);
    }
}

// One multiversioned pair per tile size (the dispatch macro takes plain functions).
#define NN_WINOGRAD_TRANSFORMS(M)                                                                                      \
    NN_ALWAYS_INLINE void transform_input_f##M##_body(const float* plane, const ConvGeometry& g, int ty, int tx,        \
                                                      int count, float* v, size_t stride)                              \
    {                                                                                                                  \
        transform_input_body<M>(plane, g, ty, tx, count, v, stride);                                                   \
    }                                                                                                                  \
    NN_MULTIVERSION(void, transform_input_f##M,                                                                        \
                    (const float* plane, const ConvGeometry& g, int ty, int tx, int count, float* v, size_t stride),   \
                    (plane, g, ty, tx, count, v, stride))                                                              \
    NN_ALWAYS_INLINE void transform_output_f##M##_body(const float* m, size_t stride, int ty, int tx, int count,       \
                                                       const ConvGeometry& g, float bias, const Activation& act,       \
                                                       float* plane)                                                   \
    {                                                                                                                  \
        transform_output_body<M>(m, stride, ty, tx, count, g, bias, act, plane);                                       \
    }                                                                                                                  \
    NN_MULTIVERSION(void, transform_output_f##M,                                                                       \
                    (const float* m, size_t stride, int ty, int tx, int count, const ConvGeometry& g, float bias,      \
                     const Activation& act, float* plane),                                                             \
                    (m, stride, ty, tx, count, g, bias, act, plane))

NN_WINOGRAD_TRANSFORMS(2)
NN_WINOGRAD_TRANSFORMS(4)
NN_WINOGRAD_TRANSFORMS(6)

#undef NN_WINOGRAD_TRANSFORMS

using InputTransform = void (*)(const float*, const ConvGeometry&, int, int, int, float*, size_t);
using OutputTransform = void (*)(const float*, size_t, int, int, int, const ConvGeometry&, float, const Activation&,
                                 float*);

struct Transforms
{
    InputTransform input;
    OutputTransform output;
};

Transforms transforms_for(int m)
{
    if (m == 2)
        return {transform_input_f2, transform_output_f2};
    if (m == 4)
        return {transform_input_f4, transform_output_f4};
    return {transform_input_f6, transform_output_f6};
}

// Calls `fn(ty, tx, count, offset)` for the tile groups of tiles [t0, t1): runs of at most
// `group` tiles within one tile row and one panel of `nr` columns; offset = first tile - t0.
template <class Fn> void for_each_group(int t0, int t1, int tiles_x, int nr, const Fn& fn)
{
    int t = t0;
    while (t < t1) {
        const int ty = t / tiles_x;
        const int tx = t % tiles_x;
        const int count = std::min({group, tiles_x - tx, t1 - t, nr - (t - t0) % nr});
        fn(ty, tx, count, t - t0);
        t += count;
    }
}

// The tiles of one convolution at one tile size.
struct Plan
{
    int m = 0;
    int positions = 0;
    int tiles_x = 0;
    int tiles = 0;
    Transforms fn{};
};

Plan make_plan(int m, const ConvGeometry& g)
{
    Plan p;
    p.m = m;
    p.positions = (m + 2) * (m + 2);
    p.tiles_x = (g.out_w + m - 1) / m;
    p.tiles = p.tiles_x * ((g.out_h + m - 1) / m);
    p.fn = transforms_for(m);
    return p;
}

// Transforms channel c of tiles [t0, t1) into the packed panels of each position: position p's
// matrix (in_channels x tiles, packed as pack_b does) starts at v + p * v_stride.
void transform_channel(const Mat& in, const ConvGeometry& g, const Plan& plan, int c, int in_channels, int t0, int t1,
                       float* v, size_t v_stride)
{
    const int n = t1 - t0;
    const int nr = gemm_nr();
    const int last = (n - 1) / nr * nr;
    const int last_width = gemm_panel_width(n, last);
    for_each_group(t0, t1, plan.tiles_x, nr, [&](int ty, int tx, int count, int offset) {
        const int j = offset / nr * nr;
        const int width = j == last ? last_width : nr;
        plan.fn.input(in.channel(c), g, ty, tx, count, v + size_t(j) * in_channels + size_t(c) * width + offset % nr,
                      v_stride);
    });
    // The columns past the last tile are part of the product's panel: zeros.
    const int used = n - last;
    if (used < last_width)
        for (int p = 0; p < plan.positions; p++) {
            float* dst = v + p * v_stride + size_t(last) * in_channels + size_t(c) * last_width;
            std::fill(dst + used, dst + last_width, 0.f);
        }
}

// Output channel o of tiles [t0, t1) from m (position p's oc x n product at m + p * m_stride).
void transform_back(const ConvGeometry& g, const Plan& plan, int o, int t0, int t1, const float* m, size_t m_stride,
                    float bias, const Activation& act, Mat& out)
{
    const int n = t1 - t0;
    for_each_group(t0, t1, plan.tiles_x, group, [&](int ty, int tx, int count, int offset) {
        plan.fn.output(m + size_t(o) * n + offset, m_stride, ty, tx, count, g, bias, act, out.channel(o));
    });
}

// The three steps over the whole plane, for planes with few tiles and many threads.
void conv_steps(const Mat& in, const ConvGeometry& g, const WinogradWeights& w, const WinogradKernels& k,
                const Plan& plan, const float* bias, const Activation& act, Mat& out, int num_threads)
{
    const int ic = w.in_channels;
    const int oc = w.out_channels;
    const int tiles = plan.tiles;
    const int positions = plan.positions;
    const int nr = gemm_nr();
    const int panels = (tiles + nr - 1) / nr;
    const size_t v_stride = packed_b_size(ic, tiles);
    const size_t m_stride = size_t(oc) * tiles;
    // Mats, so the buffers come from the tensor buffer cache.
    Mat v(int(v_stride * positions));
    Mat m(int(m_stride * positions));

    parallel_for(ic, num_threads,
                 [&](int c) { transform_channel(in, g, plan, c, ic, 0, tiles, v.data(), v_stride); });

    const int row_panels = (oc + gemm_mr - 1) / gemm_mr;
    const int m_chunks =
        std::max(1, std::min(row_panels, (4 * num_threads + positions * panels - 1) / (positions * panels)));
    parallel_for(positions * m_chunks * panels, num_threads, [&](int task) {
        const int j = task % panels;
        const int chunk = (task / panels) % m_chunks;
        const int p = task / (panels * m_chunks);
        int p0, p1;
        split_range(row_panels, m_chunks, chunk, p0, p1);
        gemm_packed(k.u[size_t(p)], p0 * gemm_mr, std::min(oc, p1 * gemm_mr), v.data() + p * v_stride, tiles, j * nr,
                    std::min(tiles, (j + 1) * nr), m.data() + p * m_stride, size_t(tiles));
    });

    parallel_for(oc, num_threads, [&](int o) {
        transform_back(g, plan, o, 0, tiles, m.data(), m_stride, bias ? bias[o] : 0.f, act, out);
    });
}

} // namespace

const WinogradKernels* WinogradWeights::find(int m) const
{
    for (const WinogradKernels& k : kernels)
        if (k.tile == m)
            return &k;
    return nullptr;
}

bool winograd_applies(const ConvParams& p, int in_channels)
{
    return p.kernel_w == 3 && p.kernel_h == 3 && p.stride_w == 1 && p.stride_h == 1 && p.dilation_w == 1 &&
           p.dilation_h == 1 && p.group == 1 && !p.dynamic_weight && in_channels >= 16 && p.num_output >= 16 &&
           size_t(in_channels) * p.num_output <= size_t(1024) * 1024;
}

std::vector<int> winograd_tiles_for(int out_channels, int in_channels)
{
    const size_t pairs = size_t(out_channels) * in_channels;
    if (pairs <= size_t(128) * 128)
        return {6, 4};
    if (pairs <= size_t(256) * 256)
        return {4};
    return {2};
}

void winograd_transform(const float* weights, int out_channels, int in_channels, WinogradWeights& w,
                        const std::vector<int>& tiles)
{
    w.out_channels = out_channels;
    w.in_channels = in_channels;
    w.kernels.clear();
    const size_t plane = size_t(out_channels) * in_channels;
    for (int m : tiles.empty() ? winograd_tiles_for(out_channels, in_channels) : tiles) {
        const int n = m + 2;
        const double* gm = kernel_matrix(m);
        std::vector<float> u(size_t(n) * n * plane);
        for (int o = 0; o < out_channels; o++)
            for (int i = 0; i < in_channels; i++) {
                const float* k = weights + (size_t(o) * in_channels + i) * 9;
                // tmp (n x 3) = G k, then u (n x n) = tmp Gᵀ.
                double tmp[8][3];
                for (int r = 0; r < n; r++)
                    for (int j = 0; j < 3; j++)
                        tmp[r][j] = gm[r * 3] * k[j] + gm[r * 3 + 1] * k[3 + j] + gm[r * 3 + 2] * k[6 + j];
                for (int r = 0; r < n; r++)
                    for (int c = 0; c < n; c++) {
                        const double value = tmp[r][0] * gm[c * 3] + tmp[r][1] * gm[c * 3 + 1] + tmp[r][2] * gm[c * 3 + 2];
                        u[size_t(r * n + c) * plane + size_t(o) * in_channels + i] = float(value);
                    }
            }
        WinogradKernels kernels;
        kernels.tile = m;
        kernels.u.resize(size_t(n) * n);
        for (int p = 0; p < n * n; p++)
            pack_a(u.data() + p * plane, in_channels, out_channels, in_channels, kernels.u[size_t(p)]);
        w.kernels.push_back(std::move(kernels));
    }
}

namespace {

// Estimated steps, in multiply-adds of the packed product: the products over the padded panel
// columns, and the transforms, which cost about this many multiply-adds per transformed value.
constexpr double transform_cost = 8.0;

double winograd_cost(int m, int in_channels, int out_channels, const ConvGeometry& g)
{
    const int tiles = ((g.out_w + m - 1) / m) * ((g.out_h + m - 1) / m);
    const double positions = double(m + 2) * (m + 2);
    const double rows = double((out_channels + gemm_mr - 1) / gemm_mr * gemm_mr);
    const double cols = double(packed_b_size(1, tiles));
    return positions * (rows * in_channels * cols + transform_cost * tiles * (in_channels + out_channels));
}

// The same convolution as one product over im2col columns.
double direct_cost(int in_channels, int out_channels, const ConvGeometry& g)
{
    const double rows = double((out_channels + gemm_mr - 1) / gemm_mr * gemm_mr);
    const double cols = double(packed_b_size(1, g.out_w * g.out_h));
    return 9.0 * in_channels * cols * (rows + 2.0);
}

} // namespace

int winograd_choose_tile(const WinogradWeights& w, const ConvGeometry& g)
{
    int best = 0;
    double best_cost = direct_cost(w.in_channels, w.out_channels, g);
    for (const WinogradKernels& k : w.kernels) {
        const double cost = winograd_cost(k.tile, w.in_channels, w.out_channels, g);
        if (cost < best_cost) {
            best = k.tile;
            best_cost = cost;
        }
    }
    return best;
}

void winograd_conv(const Mat& in, const ConvGeometry& g, const WinogradWeights& w, int tile, const float* bias,
                   const Activation& act, Mat& out, int num_threads)
{
    const WinogradKernels* kernels = w.find(tile);
    if (!kernels)
        return;
    const WinogradKernels& k = *kernels;
    const int ic = w.in_channels;
    const int oc = w.out_channels;
    const Plan plan = make_plan(tile, g);
    const int tiles = plan.tiles;
    const int positions = plan.positions;
    const int nr = gemm_nr();

    // Tiles per block: within the cache budget, whole panels, and enough blocks for the threads.
    int block = int(std::max<size_t>(group, block_budget / (size_t(positions) * (ic + oc))));
    if (block >= nr)
        block = block / nr * nr;
    block = std::min(block, tiles);
    int blocks = (tiles + block - 1) / block;
    if (num_threads > 1 && blocks < num_threads) {
        conv_steps(in, g, w, k, plan, bias, act, out, num_threads);
        return;
    }
    if (num_threads > 1) {
        // Whole rounds: a multiple of the thread count.
        const int wanted = (blocks + num_threads - 1) / num_threads * num_threads;
        block = (tiles + wanted - 1) / wanted;
        blocks = (tiles + block - 1) / block;
    }

    parallel_for(blocks, num_threads, [&](int b) {
        const int t0 = b * block;
        const int t1 = std::min(tiles, t0 + block);
        const int n = t1 - t0;
        // v: each position's packed in_channels x n matrix; m: each position's oc x n product.
        const size_t v_stride = packed_b_size(ic, n);
        const size_t m_stride = size_t(oc) * n;
        float* v = scratch(ScratchSlot::Columns, positions * v_stride);
        float* m = scratch(ScratchSlot::Plane, positions * m_stride);
        for (int c = 0; c < ic; c++)
            transform_channel(in, g, plan, c, ic, t0, t1, v, v_stride);
        for (int p = 0; p < positions; p++)
            gemm_packed(k.u[size_t(p)], 0, oc, v + p * v_stride, n, 0, n, m + p * m_stride, size_t(n));
        for (int o = 0; o < oc; o++)
            transform_back(g, plan, o, t0, t1, m, m_stride, bias ? bias[o] : 0.f, act, out);
    });
}

} // namespace nn::ops
