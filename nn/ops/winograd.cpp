// Winograd F(4x4, 3x3) with the interpolation points 0, ±1, ±2 and infinity:
//   Y = Aᵀ [ (G g Gᵀ) ⊙ (Bᵀ d B) ] A
// for each 6x6 input tile d (overlapping by 2) and 4x4 output tile Y. Per block of tiles the
// input tiles are transformed into v[36][ic][tiles], the 36 element-wise products summed over
// input channels are 36 matrix products m[p] = u[p] · v[p] (ops/packed_gemm.h), and the results
// are transformed back with the bias and activation. When the plane has fewer blocks than there
// are threads, the three steps run one after the other over the whole plane instead, each split
// its own way (channels, positions x rows x columns, output channels).
#include "nn/ops/winograd.h"

#include "nn/ops/bias_activation.h"
#include "nn/ops/cpu_dispatch.h"
#include "nn/ops/parallel.h"
#include "nn/ops/scratch.h"

#include <algorithm>
#include <cstring>

namespace nn::ops {

namespace {

constexpr int tile_out = 4;
constexpr int tile_in = 6;
constexpr int positions = tile_in * tile_in;
// Floats of transformed input and output a block may use, so a block stays in L2.
constexpr size_t block_budget = 384 * 1024;

// Tiles handled together: eight neighbours in one tile row, so the transforms run as loops
// over eight lanes that the compiler turns into vector instructions.
constexpr int group = 8;
constexpr int strip_w = group * tile_out + 2; // input columns the eight 6x6 tiles cover

// Transforms the input tiles [t, t + count) of one tile row (count <= group), one channel, into
// v[p * stride + (t - t0)]. Tiles beyond count are computed on padding and not stored.
NN_ALWAYS_INLINE void transform_input_group_body(const float* plane, const ConvGeometry& g, int ty, int tx, int count,
                                                 float* v, size_t stride)
{
    // The six input rows and strip_w columns of the group, padded.
    float d[tile_in][strip_w];
    const int y0 = ty * tile_out - g.pads.top;
    const int x0 = tx * tile_out - g.pads.left;
    for (int i = 0; i < tile_in; i++) {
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
    float c[tile_in][strip_w];
    for (int x = 0; x < strip_w; x++) {
        const float d0 = d[0][x], d1 = d[1][x], d2 = d[2][x], d3 = d[3][x], d4 = d[4][x], d5 = d[5][x];
        c[0][x] = 4.f * d0 - 5.f * d2 + d4;
        c[1][x] = -4.f * d1 - 4.f * d2 + d3 + d4;
        c[2][x] = 4.f * d1 - 4.f * d2 - d3 + d4;
        c[3][x] = -2.f * d1 - d2 + 2.f * d3 + d4;
        c[4][x] = 2.f * d1 - d2 - 2.f * d3 + d4;
        c[5][x] = 4.f * d1 - 5.f * d3 + d5;
    }
    // Along the rows: tile t uses columns 4t .. 4t+5; regroup them by column phase so that the
    // eight tiles are eight consecutive lanes.
    for (int k = 0; k < tile_in; k++) {
        float e[tile_in][group];
        for (int j = 0; j < tile_in; j++)
            for (int t = 0; t < group; t++)
                e[j][t] = c[k][t * tile_out + j];
        float r[tile_in][group];
        for (int t = 0; t < group; t++) {
            const float e0 = e[0][t], e1 = e[1][t], e2 = e[2][t], e3 = e[3][t], e4 = e[4][t], e5 = e[5][t];
            r[0][t] = 4.f * e0 - 5.f * e2 + e4;
            r[1][t] = -4.f * e1 - 4.f * e2 + e3 + e4;
            r[2][t] = 4.f * e1 - 4.f * e2 - e3 + e4;
            r[3][t] = -2.f * e1 - e2 + 2.f * e3 + e4;
            r[4][t] = 2.f * e1 - e2 - 2.f * e3 + e4;
            r[5][t] = 4.f * e1 - 5.f * e3 + e5;
        }
        for (int l = 0; l < tile_in; l++) {
            float* dst = v + size_t(k * tile_in + l) * stride;
            for (int t = 0; t < count; t++)
                dst[t] = r[l][t];
        }
    }
}

NN_MULTIVERSION(void, transform_input_group,
                (const float* plane, const ConvGeometry& g, int ty, int tx, int count, float* v, size_t stride),
                (plane, g, ty, tx, count, v, stride))

// Transforms m[p * stride + t] for `count` tiles of one tile row back into output tiles of one
// channel, with bias and activation.
NN_ALWAYS_INLINE void transform_output_group_body(const float* m, size_t stride, int ty, int tx, int count,
                                                  const ConvGeometry& g, float bias, const Activation& act,
                                                  float* plane)
{
    float in[positions][group];
    for (int p = 0; p < positions; p++) {
        for (int t = 0; t < count; t++)
            in[p][t] = m[p * stride + t];
        for (int t = count; t < group; t++)
            in[p][t] = 0.f;
    }
    // Down the columns: c (4x6) = Aᵀ in.
    float c[tile_out][tile_in][group];
    for (int j = 0; j < tile_in; j++)
        for (int t = 0; t < group; t++) {
            const float m0 = in[0 * tile_in + j][t], m1 = in[1 * tile_in + j][t], m2 = in[2 * tile_in + j][t];
            const float m3 = in[3 * tile_in + j][t], m4 = in[4 * tile_in + j][t], m5 = in[5 * tile_in + j][t];
            const float a = m1 + m2, b = m1 - m2, cc = m3 + m4, e = m3 - m4;
            c[0][j][t] = m0 + a + cc;
            c[1][j][t] = b + 2.f * e;
            c[2][j][t] = a + 4.f * cc;
            c[3][j][t] = b + 8.f * e + m5;
        }
    // Along the rows, then into the plane (tile t covers columns 4t .. 4t+3).
    const int oy = ty * tile_out;
    const int ox = tx * tile_out;
    const int rows = std::min(tile_out, g.out_h - oy);
    const int cols = std::min(count * tile_out, g.out_w - ox);
    for (int i = 0; i < rows; i++) {
        float y[tile_out][group];
        for (int t = 0; t < group; t++) {
            const float m0 = c[i][0][t], m1 = c[i][1][t], m2 = c[i][2][t];
            const float m3 = c[i][3][t], m4 = c[i][4][t], m5 = c[i][5][t];
            const float a = m1 + m2, b = m1 - m2, cc = m3 + m4, e = m3 - m4;
            y[0][t] = m0 + a + cc;
            y[1][t] = b + 2.f * e;
            y[2][t] = a + 4.f * cc;
            y[3][t] = b + 8.f * e + m5;
        }
        float line[group * tile_out];
        for (int t = 0; t < group; t++)
            for (int l = 0; l < tile_out; l++)
                line[t * tile_out + l] = y[l][t];
        float* dst = plane + size_t(oy + i) * g.out_w + ox;
        std::memcpy(dst, line, size_t(cols) * sizeof(float));
        bias_activation(dst, size_t(cols), bias, act);
    }
}

NN_MULTIVERSION(void, transform_output_group,
                (const float* m, size_t stride, int ty, int tx, int count, const ConvGeometry& g, float bias,
                 const Activation& act, float* plane),
                (m, stride, ty, tx, count, g, bias, act, plane))

// Calls `fn(ty, tx, count, offset)` for the tile groups of tiles [t0, t1): runs of at most
// `group` tiles within one tile row; offset = first tile - t0.
template <class Fn> void for_each_group(int t0, int t1, int tiles_x, const Fn& fn)
{
    int t = t0;
    while (t < t1) {
        const int ty = t / tiles_x;
        const int tx = t % tiles_x;
        const int count = std::min({group, tiles_x - tx, t1 - t});
        fn(ty, tx, count, t - t0);
        t += count;
    }
}

} // namespace

bool winograd_applies(const ConvParams& p, int in_channels)
{
    return p.kernel_w == 3 && p.kernel_h == 3 && p.stride_w == 1 && p.stride_h == 1 && p.dilation_w == 1 &&
           p.dilation_h == 1 && p.group == 1 && !p.dynamic_weight && in_channels >= 16 && p.num_output >= 16 &&
           size_t(in_channels) * p.num_output <= size_t(256) * 256;
}

void winograd_transform(const float* weights, int out_channels, int in_channels, WinogradWeights& w)
{
    w.out_channels = out_channels;
    w.in_channels = in_channels;
    std::vector<float> u(size_t(positions) * out_channels * in_channels, 0.f);
    const size_t plane = size_t(out_channels) * in_channels;
    for (int o = 0; o < out_channels; o++)
        for (int i = 0; i < in_channels; i++) {
            const float* k = weights + (size_t(o) * in_channels + i) * 9;
            // tmp (6x3) = G k, then u (6x6) = tmp Gᵀ.
            float tmp[tile_in * 3];
            for (int j = 0; j < 3; j++) {
                const float k0 = k[j], k1 = k[3 + j], k2 = k[6 + j];
                tmp[0 * 3 + j] = k0 / 4.f;
                tmp[1 * 3 + j] = -(k0 + k1 + k2) / 6.f;
                tmp[2 * 3 + j] = -(k0 - k1 + k2) / 6.f;
                tmp[3 * 3 + j] = k0 / 24.f + k1 / 12.f + k2 / 6.f;
                tmp[4 * 3 + j] = k0 / 24.f - k1 / 12.f + k2 / 6.f;
                tmp[5 * 3 + j] = k2;
            }
            for (int r = 0; r < tile_in; r++) {
                const float k0 = tmp[r * 3], k1 = tmp[r * 3 + 1], k2 = tmp[r * 3 + 2];
                const float row[tile_in] = {k0 / 4.f,
                                            -(k0 + k1 + k2) / 6.f,
                                            -(k0 - k1 + k2) / 6.f,
                                            k0 / 24.f + k1 / 12.f + k2 / 6.f,
                                            k0 / 24.f - k1 / 12.f + k2 / 6.f,
                                            k2};
                for (int c = 0; c < tile_in; c++)
                    u[size_t(r * tile_in + c) * plane + size_t(o) * in_channels + i] = row[c];
            }
        }
    w.u.resize(positions);
    for (int p = 0; p < positions; p++)
        pack_a(u.data() + p * plane, in_channels, out_channels, in_channels, w.u[size_t(p)]);
}

bool winograd_pays(const ConvGeometry& g)
{
    const int tiles = ((g.out_w + tile_out - 1) / tile_out) * ((g.out_h + tile_out - 1) / tile_out);
    return tiles >= 16;
}

namespace {

// The three steps over the whole plane, for planes with few tiles and many threads.
void winograd_conv_steps(const Mat& in, const ConvGeometry& g, const WinogradWeights& w, const float* bias,
                         const Activation& act, Mat& out, int num_threads)
{
    const int ic = w.in_channels;
    const int oc = w.out_channels;
    const int tiles_x = (g.out_w + tile_out - 1) / tile_out;
    const int tiles_y = (g.out_h + tile_out - 1) / tile_out;
    const int tiles = tiles_x * tiles_y;
    const int nr = gemm_nr();
    const int panels = (tiles + nr - 1) / nr;
    const size_t v_stride = packed_b_size(ic, tiles);
    const size_t m_stride = size_t(oc) * tiles;
    // Mats, so the buffers come from the tensor buffer cache.
    Mat v(int(v_stride), positions);
    Mat m(int(m_stride), positions);

    // v[p] packed: panel j holds tiles j*nr .. j*nr+nr-1 of every channel.
    parallel_for(ic, num_threads, [&](int c) {
        float* rows = scratch(ScratchSlot::Columns, size_t(positions) * panels * nr);
        std::fill(rows, rows + size_t(positions) * panels * nr, 0.f);
        for_each_group(0, tiles, tiles_x, [&](int ty, int tx, int count, int offset) {
            transform_input_group(in.channel(c), g, ty, tx, count, rows + offset, size_t(panels) * nr);
        });
        for (int p = 0; p < positions; p++) {
            const float* src = rows + size_t(p) * panels * nr;
            float* dst = v.row(p) + size_t(c) * nr;
            for (int j = 0; j < panels; j++)
                std::memcpy(dst + size_t(j) * ic * nr, src + size_t(j) * nr, size_t(nr) * sizeof(float));
        }
    });

    const int row_panels = (oc + gemm_mr - 1) / gemm_mr;
    const int m_chunks =
        std::max(1, std::min(row_panels, (4 * num_threads + positions * panels - 1) / (positions * panels)));
    parallel_for(positions * m_chunks * panels, num_threads, [&](int task) {
        const int j = task % panels;
        const int chunk = (task / panels) % m_chunks;
        const int p = task / (panels * m_chunks);
        int p0, p1;
        split_range(row_panels, m_chunks, chunk, p0, p1);
        gemm_packed(w.u[size_t(p)], p0 * gemm_mr, std::min(oc, p1 * gemm_mr), v.row(p), tiles, j * nr,
                    std::min(tiles, (j + 1) * nr), m.row(p), size_t(tiles));
    });

    parallel_for(oc, num_threads, [&](int o) {
        for_each_group(0, tiles, tiles_x, [&](int ty, int tx, int count, int offset) {
            transform_output_group(m.data() + size_t(o) * tiles + offset, m_stride, ty, tx, count, g,
                                   bias ? bias[o] : 0.f, act, out.channel(o));
        });
    });
}

} // namespace

void winograd_conv(const Mat& in, const ConvGeometry& g, const WinogradWeights& w, const float* bias,
                   const Activation& act, Mat& out, int num_threads)
{
    const int ic = w.in_channels;
    const int oc = w.out_channels;
    const int tiles_x = (g.out_w + tile_out - 1) / tile_out;
    const int tiles_y = (g.out_h + tile_out - 1) / tile_out;
    const int tiles = tiles_x * tiles_y;

    // Tiles per block: within the cache budget, and enough blocks for the threads.
    int block = int(std::max<size_t>(8, block_budget / (size_t(positions) * (ic + oc))));
    block = std::min(block, tiles);
    int blocks = (tiles + block - 1) / block;
    if (num_threads > 1 && blocks < num_threads) {
        winograd_conv_steps(in, g, w, bias, act, out, num_threads);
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
        // v[p][ic][n] and m[p][oc][n], rows of n tiles; bp one position's v packed.
        float* v = scratch(ScratchSlot::Columns, size_t(positions) * ic * n);
        float* m = scratch(ScratchSlot::Plane, size_t(positions) * oc * n);
        float* bp = scratch(ScratchSlot::Extra, packed_b_size(ic, n));
        const size_t v_stride = size_t(ic) * n;
        const size_t m_stride = size_t(oc) * n;
        for (int c = 0; c < ic; c++)
            for_each_group(t0, t1, tiles_x, [&](int ty, int tx, int count, int offset) {
                transform_input_group(in.channel(c), g, ty, tx, count, v + size_t(c) * n + offset, v_stride);
            });
        for (int p = 0; p < positions; p++) {
            pack_b(v + p * v_stride, n, ic, n, bp);
            gemm_packed(w.u[size_t(p)], 0, oc, bp, n, 0, n, m + p * m_stride, size_t(n));
        }
        for (int o = 0; o < oc; o++)
            for_each_group(t0, t1, tiles_x, [&](int ty, int tx, int count, int offset) {
                transform_output_group(m + size_t(o) * n + offset, m_stride, ty, tx, count, g, bias ? bias[o] : 0.f,
                                       act, out.channel(o));
            });
    });
}

} // namespace nn::ops
