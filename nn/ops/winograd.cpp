// Winograd F(m x m, 3x3) with the interpolation points 0, ±1 (m = 2), 0, ±1, ±2 (m = 4) and
// 0, ±1, ±2, ±1/2 (m = 6), each with infinity:
//   Y = Aᵀ [ (G g Gᵀ) ⊙ (Bᵀ d B) ] A
// for each (m + 2)² input tile d (overlapping by 2) and m x m output tile Y. Per block of tiles
// the input tiles are transformed straight into the panels the packed product reads
// (ops/packed_gemm.h: for each of the (m + 2)² positions, a matrix of input channels by tiles),
// the element-wise products summed over input channels are one matrix product per position,
// m[p] = u[p] · v[p], and the results are transformed back with the bias and activation. When
// the plane has fewer blocks than there are threads, the blocks shrink to one per thread; on
// planes too small for that, the three steps run one after the other over the whole plane
// instead, each split its own way (channels, positions x rows x columns, output channels).
#include "nn/ops/winograd.h"

#include "nn/ops/bias_activation.h"
#include "nn/ops/cpu_dispatch.h"
#include "nn/ops/parallel.h"
#include "nn/ops/scratch.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace nn::ops {

namespace {

// Floats of transformed input and output a block may use, so a block stays in L2.
constexpr size_t block_budget = 384 * 1024;

// Fewest tiles a block of its own is worth: with fewer the product's panels run mostly on
// padding and each thread reads all the weights for little work.
constexpr int min_block_tiles = 12;

// Most transformed weights (floats) that each thread's block may read for itself on AVX-512.
constexpr size_t max_shared_weights = 384 * 1024;

// Tiles handled together: eight neighbours in one tile row, so the transforms run as loops
// over eight lanes that the compiler turns into vector instructions.
constexpr int group = 8;

// The one-dimensional transforms, for each tile size: Bᵀ d (input), Aᵀ m (output). The
// factored forms share the sums of the symmetric points.
template <class T> NN_ALWAYS_INLINE void input_1d(const T (&d)[4], T (&r)[4])
{
    r[0] = d[0] - d[2];
    r[1] = d[1] + d[2];
    r[2] = d[2] - d[1];
    r[3] = d[1] - d[3];
}

template <class T> NN_ALWAYS_INLINE void input_1d(const T (&d)[6], T (&r)[6])
{
    r[0] = 4.f * d[0] - 5.f * d[2] + d[4];
    r[1] = -4.f * d[1] - 4.f * d[2] + d[3] + d[4];
    r[2] = 4.f * d[1] - 4.f * d[2] - d[3] + d[4];
    r[3] = -2.f * d[1] - d[2] + 2.f * d[3] + d[4];
    r[4] = 2.f * d[1] - d[2] - 2.f * d[3] + d[4];
    r[5] = 4.f * d[1] - 5.f * d[3] + d[5];
}

template <class T> NN_ALWAYS_INLINE void input_1d(const T (&d)[8], T (&r)[8])
{
    const T a = d[2] + d[6] - 4.25f * d[4];
    const T b = d[1] + d[5] - 4.25f * d[3];
    const T c = 0.25f * d[2] - 1.25f * d[4] + d[6];
    const T e = 0.5f * d[1] - 2.5f * d[3] + 2.f * d[5];
    const T f = 4.f * d[2] - 5.f * d[4] + d[6];
    const T h = 2.f * d[1] - 2.5f * d[3] + 0.5f * d[5];
    r[0] = d[0] - d[6] + 5.25f * (d[4] - d[2]);
    r[1] = a + b;
    r[2] = a - b;
    r[3] = c + e;
    r[4] = c - e;
    r[5] = f + h;
    r[6] = f - h;
    r[7] = d[7] - d[1] + 5.25f * (d[3] - d[5]);
}

template <class T> NN_ALWAYS_INLINE void output_1d(const T (&m)[4], T (&y)[2])
{
    y[0] = m[0] + m[1] + m[2];
    y[1] = m[1] - m[2] - m[3];
}

template <class T> NN_ALWAYS_INLINE void output_1d(const T (&m)[6], T (&y)[4])
{
    const T a = m[1] + m[2], b = m[1] - m[2], c = m[3] + m[4], e = m[3] - m[4];
    y[0] = m[0] + a + c;
    y[1] = b + 2.f * e;
    y[2] = a + 4.f * c;
    y[3] = b + 8.f * e + m[5];
}

template <class T> NN_ALWAYS_INLINE void output_1d(const T (&m)[8], T (&y)[6])
{
    const T a = m[1] + m[2], b = m[1] - m[2], c = m[3] + m[4];
    const T e = m[3] - m[4], f = m[5] + m[6], h = m[5] - m[6];
    y[0] = m[0] + a + c + f;
    y[1] = b + 2.f * e + 0.5f * h;
    y[2] = a + 4.f * c + 0.25f * f;
    y[3] = b + 8.f * e + 0.125f * h;
    y[4] = a + 16.f * c + 0.0625f * f;
    y[5] = b + 32.f * e + 0.03125f * h + m[7];
}

// Where a group of tiles lands in the output plane (the last ones may be cut by its edge), and
// how its activation is applied.
struct TileOutput
{
    int oy, ox, rows, cols;
    bool relu, fused;
};

template <int M>
NN_ALWAYS_INLINE TileOutput tile_output(int ty, int tx, int count, const ConvGeometry& g, const Activation& act)
{
    TileOutput to;
    to.oy = ty * M;
    to.ox = tx * M;
    to.rows = std::min(M, g.out_h - to.oy);
    to.cols = std::min(count * M, g.out_w - to.ox);
    to.relu = act.type == Activation::ReLU;
    to.fused = to.relu || act.is_none();
    return to;
}

// Down the columns of a transformed tile's n x n vectors: c (M x n) = Aᵀ in, on vectors of
// either width.
template <int M, class V> NN_ALWAYS_INLINE void output_columns(const V* in, V (&c)[M][M + 2])
{
    constexpr int n = M + 2;
    for (int j = 0; j < n; j++) {
        V col[n], y[M];
        for (int i = 0; i < n; i++)
            col[i] = in[i * n + j];
        output_1d(col, y);
        for (int i = 0; i < M; i++)
            c[i][j] = y[i];
    }
}

// dst[0, count) = src[0, count) for count <= Max < 64, as a few fixed-size vector copies: the
// compiler would make a loop of variable length a call or a string instruction, which on rows
// this short costs more than the copy.
template <int Block, int Max> NN_ALWAYS_INLINE void copy_block(float* dst, const float* src, int count, int& x)
{
    if constexpr (Block <= Max) {
        if (count - x >= Block) {
            std::memcpy(dst + x, src + x, Block * sizeof(float));
            x += Block;
        }
    }
}

template <int Max> NN_ALWAYS_INLINE void copy_short(float* dst, const float* src, int count)
{
    int x = 0;
    copy_block<32, Max>(dst, src, count, x);
    copy_block<16, Max>(dst, src, count, x);
    copy_block<8, Max>(dst, src, count, x);
    copy_block<4, Max>(dst, src, count, x);
    switch (count - x) {
    case 3:
        dst[x + 2] = src[x + 2];
        [[fallthrough]];
    case 2:
        dst[x + 1] = src[x + 1];
        [[fallthrough]];
    case 1:
        dst[x] = src[x];
        break;
    default:
        break;
    }
}

// G, applied to the kernels at load time in double precision.
constexpr double g2[4][3] = {{1, 0, 0}, {0.5, 0.5, 0.5}, {0.5, -0.5, 0.5}, {0, 0, 1}};
constexpr double g4[6][3] = {{1.0 / 4, 0, 0},
                             {-1.0 / 6, -1.0 / 6, -1.0 / 6},
                             {-1.0 / 6, 1.0 / 6, -1.0 / 6},
                             {1.0 / 24, 1.0 / 12, 1.0 / 6},
                             {1.0 / 24, -1.0 / 12, 1.0 / 6},
                             {0, 0, 1}};
constexpr double g6[8][3] = {{1, 0, 0},
                             {-2.0 / 9, -2.0 / 9, -2.0 / 9},
                             {-2.0 / 9, 2.0 / 9, -2.0 / 9},
                             {1.0 / 90, 1.0 / 45, 2.0 / 45},
                             {1.0 / 90, -1.0 / 45, 2.0 / 45},
                             {32.0 / 45, 16.0 / 45, 8.0 / 45},
                             {32.0 / 45, -16.0 / 45, 8.0 / 45},
                             {0, 0, 1}};

template <int M> constexpr const auto& kernel_matrix()
{
    if constexpr (M == 2)
        return g2;
    else if constexpr (M == 4)
        return g4;
    else
        return g6;
}

// u = G k Gᵀ for every kernel k = W[o][i], written straight into each position's packed matrix
// (the layout pack_a gives the oc x ic matrix of that position).
template <int M>
void transform_kernels(const float* weights, int out_channels, int in_channels, std::vector<PackedMatrix>& u)
{
    constexpr int n = M + 2;
    constexpr auto& gm = kernel_matrix<M>();
    const size_t panel = size_t(in_channels) * gemm_mr;
    const size_t panels = size_t(out_channels + gemm_mr - 1) / gemm_mr;
    u.resize(size_t(n) * n);
    for (PackedMatrix& matrix : u) {
        matrix.rows = out_channels;
        matrix.depth = in_channels;
        matrix.data.assign(panels * panel, 0.f);
    }
    for (int o = 0; o < out_channels; o++) {
        const size_t offset = size_t(o / gemm_mr) * panel + o % gemm_mr;
        for (int i = 0; i < in_channels; i++) {
            const float* k = weights + (size_t(o) * in_channels + i) * 9;
            // tmp (n x 3) = G k, then u (n x n) = tmp Gᵀ, in double precision.
            double tmp[n][3];
            for (int r = 0; r < n; r++)
                for (int j = 0; j < 3; j++)
                    tmp[r][j] = gm[r][0] * k[j] + gm[r][1] * k[3 + j] + gm[r][2] * k[6 + j];
            const size_t at = offset + size_t(i) * gemm_mr;
            for (int r = 0; r < n; r++)
                for (int c = 0; c < n; c++)
                    u[size_t(r) * size_t(n) + size_t(c)].data[at] =
                        float(tmp[r][0] * gm[c][0] + tmp[r][1] * gm[c][1] + tmp[r][2] * gm[c][2]);
        }
    }
}

// Vectors of 8 and 16 floats in the compiler's generic vector types: each instruction set's
// build maps them onto its own registers (two halves where they are narrower).
using v8 = float __attribute__((vector_size(8 * sizeof(float))));
using v16 = float __attribute__((vector_size(16 * sizeof(float))));

// (Vectors pass by reference: by value their calling convention would differ between the
// builds, which the compiler warns about even where everything is inlined.)
template <class V> NN_ALWAYS_INLINE void load(V& v, const float* p)
{
    std::memcpy(&v, p, sizeof v);
}

template <class V> NN_ALWAYS_INLINE void store(float* p, const V& v)
{
    std::memcpy(p, &v, sizeof v);
}

// {x[0], x[M], ..., x[7 M]} from the floats x[0, 48): the columns of one phase of the group's
// eight tiles, by constant shuffles instead of eight scalar loads.
template <int M, size_t... T>
NN_ALWAYS_INLINE void every_mth_of_two(v8& out, const v16& a, const v16& b, std::index_sequence<T...>)
{
    out = __builtin_shufflevector(a, b, int(M * T)...);
}

template <int M> NN_ALWAYS_INLINE void every_mth(v8& out, const float* x)
{
    v16 a, b;
    load(a, x);
    load(b, x + 16);
    if constexpr (7 * M < 32) {
        every_mth_of_two<M>(out, a, b, std::make_index_sequence<group>());
    } else {
        // Tiles 0..5 from the first 32 floats, 6 and 7 from the next 16.
        static_assert(M == 6, "three vectors cover the group for M = 6");
        v16 c;
        load(c, x + 32);
        const v16 head = __builtin_shufflevector(a, b, 0, 6, 12, 18, 24, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        out = __builtin_shufflevector(head, c, 0, 1, 2, 3, 4, 5, 16 + 36 - 32, 16 + 42 - 32);
    }
}

// The vectors y[0..M) of the group's tiles laid out as tile-major output columns:
// line[t * M + l] = y[l][t].
constexpr int interleave_index(int x, int t0, int m)
{
    // Source l = x % m of tile t = t0 + x / m, in the concatenation of two vector pairs.
    return (x % m) * group + t0 + x / m;
}

template <int T0, size_t... X>
NN_ALWAYS_INLINE void interleave4(float* line, const v16& y01, const v16& y23, std::index_sequence<X...>)
{
    const v16 out = __builtin_shufflevector(
        y01, y23,
        (int(X) % 4 < 2 ? interleave_index(int(X), T0, 4) : 16 + interleave_index(int(X), T0, 4) - 2 * group)...);
    store(line, out);
}

template <size_t... X>
NN_ALWAYS_INLINE void interleave2(float* line, const v8& y0, const v8& y1, std::index_sequence<X...>)
{
    const v16 out = __builtin_shufflevector(y0, y1, interleave_index(int(X), 0, 2)...);
    store(line, out);
}

template <int M> NN_ALWAYS_INLINE void interleave(const v8 (&y)[M], float* line)
{
    if constexpr (M == 2) {
        interleave2(line, y[0], y[1], std::make_index_sequence<16>());
    } else if constexpr (M == 4) {
        const v16 y01 = __builtin_shufflevector(y[0], y[1], 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        const v16 y23 = __builtin_shufflevector(y[2], y[3], 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        interleave4<0>(line, y01, y23, std::make_index_sequence<16>());
        interleave4<4>(line + 16, y01, y23, std::make_index_sequence<16>());
    } else {
        for (int t = 0; t < group; t++)
            for (int l = 0; l < M; l++)
                line[t * M + l] = y[l][t];
    }
}

// Transforms the input tiles [t, t + count) of one tile row (count <= group), one channel, into
// v[p * stride + (t - t0)]. Tiles beyond count are computed on padding or on the next tiles;
// with `whole` all `group` lanes are stored (one vector store instead of a copy of variable
// length), and the caller stores or clears the lanes past count afterwards.
template <int M>
NN_ALWAYS_INLINE void transform_input_body(const float* plane, const ConvGeometry& g, int ty, int tx, int count,
                                           bool whole, float* v, size_t stride)
{
    constexpr int n = M + 2;
    constexpr int strip_w = group * M + 2; // input columns the group's tiles cover
    // Rows wide enough for every_mth at each of the n phases, in whole 16-float vectors.
    constexpr int width = (n - 1 + (7 * M < 32 ? 32 : 48) + 15) / 16 * 16;
    // The n input rows of the group, padded.
    float d[n][width];
    const float pad = g.pad_value;
    const int y0 = ty * M - g.pads.top;
    const int x0 = tx * M - g.pads.left;
    // The strip's columns inside the input: [lo, hi).
    const int lo = std::min(strip_w, std::max(0, -x0));
    const int hi = std::max(lo, std::min(strip_w, g.in_w - x0));
    for (int i = 0; i < n; i++) {
        for (int x = 0; x < width; x++)
            d[i][x] = pad;
        const int y = y0 + i;
        if (y < 0 || y >= g.in_h)
            continue;
        if (lo == 0 && hi == strip_w)
            std::memcpy(d[i], plane + size_t(y) * g.in_w + x0, strip_w * sizeof(float));
        else
            copy_short<strip_w>(d[i] + lo, plane + size_t(y) * g.in_w + x0 + lo, hi - lo);
    }
    // Down the columns: c = Bᵀ d, for every column of the strip at once.
    float c[n][width];
    for (int x = 0; x < width; x += 16) {
        v16 col[n], r[n];
        for (int j = 0; j < n; j++)
            load(col[j], d[j] + x);
        input_1d(col, r);
        for (int k = 0; k < n; k++)
            store(c[k] + x, r[k]);
    }
    // Along the rows: tile t uses columns M t .. M t + n - 1, so phase j of the eight tiles is
    // every M-th column from column j.
    for (int k = 0; k < n; k++) {
        v8 e[n], r[n];
        for (int j = 0; j < n; j++)
            every_mth<M>(e[j], c[k] + j);
        input_1d(e, r);
        for (int l = 0; l < n; l++) {
            float* dst = v + size_t(k * n + l) * stride;
            if (whole) {
                store(dst, r[l]);
            } else {
                float lanes[group];
                store(lanes, r[l]);
                copy_short<group>(dst, lanes, count);
            }
        }
    }
}

// One row of the output tiles of the group (y[l] lane t: column l of tile t) into the plane
// at dst, `cols` columns, with the bias and the activation.
template <int M>
NN_ALWAYS_INLINE void store_output_row(const v8 (&y)[M], float bias, bool relu, bool fused, const Activation& act,
                                       int cols, float* dst)
{
    float line[group * M];
    interleave<M>(y, line);
    // The bias and ReLU as bias_activation applies them (+ bias, then v > 0 ? v : 0),
    // without a second pass; other activations take that pass.
    if (relu) {
        for (int x = 0; x < group * M; x++) {
            const float value = line[x] + bias;
            line[x] = value > 0.f ? value : 0.f;
        }
    } else if (fused) {
        for (int x = 0; x < group * M; x++)
            line[x] += bias;
    }
    if (cols == group * M)
        std::memcpy(dst, line, sizeof line);
    else
        copy_short<group * M>(dst, line, cols);
    if (!fused)
        bias_activation(dst, size_t(cols), bias, act);
}

// Transforms m[p * stride + t] for `count` tiles of one tile row back into output tiles of one
// channel, with bias and activation. With `whole` all `group` lanes of m may be read.
template <int M>
NN_ALWAYS_INLINE void transform_output_body(const float* m, size_t stride, int ty, int tx, int count, bool whole,
                                            const ConvGeometry& g, float bias, const Activation& act, float* plane)
{
    constexpr int n = M + 2;
    v8 in[n * n];
    for (int p = 0; p < n * n; p++) {
        if (whole) {
            load(in[p], m + p * stride);
        } else {
            float lanes[group] = {};
            copy_short<group>(lanes, m + p * stride, count);
            load(in[p], lanes);
        }
    }
    // Down the columns: c (M x n) = Aᵀ in.
    v8 c[M][n];
    output_columns<M>(in, c);
    // Along the rows, then into the plane (tile t covers columns M t .. M t + M - 1).
    const TileOutput to = tile_output<M>(ty, tx, count, g, act);
    const int oy = to.oy, ox = to.ox, rows = to.rows, cols = to.cols;
    const bool relu = to.relu, fused = to.fused;
    for (int i = 0; i < rows; i++) {
        v8 y[M];
        output_1d(c[i], y);
        store_output_row<M>(y, bias, relu, fused, act, cols, plane + size_t(oy + i) * g.out_w + ox);
    }
}

// Transform back as transform_output_body does, for two output channels at once: channel o's
// products at m, channel o + 1's at m + next, each vector of 16 lanes holding the 8 tiles of
// the one and then those of the other. The same operations on every lane, in half the
// vector instructions where the registers are that wide.
template <int M>
NN_ALWAYS_INLINE void transform_output_pair_body(const float* m, size_t stride, size_t next, int ty, int tx, int count,
                                                 const ConvGeometry& g, float bias0, float bias1, const Activation& act,
                                                 float* plane0, float* plane1)
{
    constexpr int n = M + 2;
    v16 in[n * n];
    for (int p = 0; p < n * n; p++) {
        v8 a, b;
        load(a, m + p * stride);
        load(b, m + p * stride + next);
        in[p] = __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    }
    v16 c[M][n];
    output_columns<M>(in, c);
    const TileOutput to = tile_output<M>(ty, tx, count, g, act);
    const int oy = to.oy, ox = to.ox, rows = to.rows, cols = to.cols;
    const bool relu = to.relu, fused = to.fused;
    for (int i = 0; i < rows; i++) {
        v16 y[M];
        output_1d(c[i], y);
        v8 lo[M], hi[M];
        for (int l = 0; l < M; l++) {
            lo[l] = __builtin_shufflevector(y[l], y[l], 0, 1, 2, 3, 4, 5, 6, 7);
            hi[l] = __builtin_shufflevector(y[l], y[l], 8, 9, 10, 11, 12, 13, 14, 15);
        }
        const size_t at = size_t(oy + i) * g.out_w + ox;
        store_output_row<M>(lo, bias0, relu, fused, act, cols, plane0 + at);
        store_output_row<M>(hi, bias1, relu, fused, act, cols, plane1 + at);
    }
}

// One multiversioned pair per tile size (the dispatch macro takes plain functions).
#define NN_WINOGRAD_TRANSFORMS(M)                                                                                      \
    NN_ALWAYS_INLINE void transform_input_f##M##_body(const float* plane, const ConvGeometry& g, int ty, int tx,       \
                                                      int count, bool whole, float* v, size_t stride)                  \
    {                                                                                                                  \
        transform_input_body<M>(plane, g, ty, tx, count, whole, v, stride);                                            \
    }                                                                                                                  \
    NN_MULTIVERSION(                                                                                                   \
        void, transform_input_f##M,                                                                                    \
        (const float* plane, const ConvGeometry& g, int ty, int tx, int count, bool whole, float* v, size_t stride),   \
        (plane, g, ty, tx, count, whole, v, stride))                                                                   \
    NN_ALWAYS_INLINE void transform_output_f##M##_body(const float* m, size_t stride, int ty, int tx, int count,       \
                                                       bool whole, const ConvGeometry& g, float bias,                  \
                                                       const Activation& act, float* plane)                            \
    {                                                                                                                  \
        transform_output_body<M>(m, stride, ty, tx, count, whole, g, bias, act, plane);                                \
    }                                                                                                                  \
    NN_MULTIVERSION(void, transform_output_f##M,                                                                       \
                    (const float* m, size_t stride, int ty, int tx, int count, bool whole, const ConvGeometry& g,      \
                     float bias, const Activation& act, float* plane),                                                 \
                    (m, stride, ty, tx, count, whole, g, bias, act, plane))                                            \
    NN_ALWAYS_INLINE void transform_output_pair_f##M##_body(                                                           \
        const float* m, size_t stride, size_t next, int ty, int tx, int count, const ConvGeometry& g, float bias0,     \
        float bias1, const Activation& act, float* plane0, float* plane1)                                              \
    {                                                                                                                  \
        transform_output_pair_body<M>(m, stride, next, ty, tx, count, g, bias0, bias1, act, plane0, plane1);           \
    }                                                                                                                  \
    NN_MULTIVERSION(void, transform_output_pair_f##M,                                                                  \
                    (const float* m, size_t stride, size_t next, int ty, int tx, int count, const ConvGeometry& g,     \
                     float bias0, float bias1, const Activation& act, float* plane0, float* plane1),                   \
                    (m, stride, next, ty, tx, count, g, bias0, bias1, act, plane0, plane1))

NN_WINOGRAD_TRANSFORMS(2)
NN_WINOGRAD_TRANSFORMS(4)
NN_WINOGRAD_TRANSFORMS(6)

#undef NN_WINOGRAD_TRANSFORMS

using InputTransform = void (*)(const float*, const ConvGeometry&, int, int, int, bool, float*, size_t);
using OutputTransform = void (*)(const float*, size_t, int, int, int, bool, const ConvGeometry&, float,
                                 const Activation&, float*);
using OutputPairTransform = void (*)(const float*, size_t, size_t, int, int, int, const ConvGeometry&, float, float,
                                     const Activation&, float*, float*);

struct Transforms
{
    InputTransform input;
    OutputTransform output;
    OutputPairTransform output_pair;
};

Transforms transforms_for(int m)
{
    if (m == 2)
        return {transform_input_f2, transform_output_f2, transform_output_pair_f2};
    if (m == 4)
        return {transform_input_f4, transform_output_f4, transform_output_pair_f4};
    return {transform_input_f6, transform_output_f6, transform_output_pair_f6};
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

// The distance in floats between the positions' matrices: a whole, odd number of cache lines.
// The transforms touch all positions of a tile at once; at a power-of-two distance all of them
// would fall into the same cache set.
size_t spread(size_t floats)
{
    constexpr size_t line = 16;
    const size_t lines = (floats + line - 1) / line;
    return (lines | 1) * line;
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
        // All lanes of the group fit this channel's row of the panel: the ones past count
        // belong to the next group (stored after this one) or to the cleared tail.
        const bool whole = offset % nr + group <= width;
        plan.fn.input(in.channel(c), g, ty, tx, count, whole,
                      v + size_t(j) * in_channels + size_t(c) * width + offset % nr, v_stride);
    });
    // The columns past the last tile are part of the product's panel: zeros.
    const int used = n - last;
    if (used < last_width)
        for (int p = 0; p < plan.positions; p++) {
            float* dst = v + p * v_stride + size_t(last) * in_channels + size_t(c) * last_width;
            std::fill(dst + used, dst + last_width, 0.f);
        }
}

// Output channel o of tiles [t0, t1) from its products: position p's row of n values at
// row + p * m_stride. Every group reads all its lanes, past the row's end too (the lanes past
// count are not stored): the products' buffer ends with `slack` floats to allow it. Gathering
// a short group's lanes one by one instead stalls each vector load on the scalar stores
// before it, which made the transform back most of a small plane's time.
constexpr int slack = group;

void transform_back(const ConvGeometry& g, const Plan& plan, int o, int t0, int t1, const float* row, size_t m_stride,
                    float bias, const Activation& act, Mat& out)
{
    for_each_group(t0, t1, plan.tiles_x, group, [&](int ty, int tx, int count, int offset) {
        plan.fn.output(row + offset, m_stride, ty, tx, count, true, g, bias, act, out.channel(o));
    });
}

// Output channels o and o + 1 at once, their products' rows at row and row + next.
void transform_back_pair(const ConvGeometry& g, const Plan& plan, int o, int t0, int t1, const float* row, size_t next,
                         size_t m_stride, float bias0, float bias1, const Activation& act, Mat& out)
{
    for_each_group(t0, t1, plan.tiles_x, group, [&](int ty, int tx, int count, int offset) {
        plan.fn.output_pair(row + offset, m_stride, next, ty, tx, count, g, bias0, bias1, act, out.channel(o),
                            out.channel(o + 1));
    });
}

// Output channels [o0, o1) of tiles [t0, t1), channel o's products in rows + (o - o0) * n (at
// each position, m_stride apart): two channels at a time where a register holds 16 floats.
// With narrower registers the pair only doubles the values held across the transform, which
// then spill: slower by 8-20 % on AVX2 and the baseline.
void transform_back_rows(const ConvGeometry& g, const Plan& plan, int o0, int o1, int t0, int t1, const float* rows,
                         size_t n, size_t m_stride, const float* bias, const Activation& act, Mat& out)
{
    int o = o0;
    if (active_isa() == Isa::avx512)
        for (; o + 1 < o1; o += 2)
            transform_back_pair(g, plan, o, t0, t1, rows + size_t(o - o0) * n, n, m_stride, bias ? bias[o] : 0.f,
                                bias ? bias[o + 1] : 0.f, act, out);
    for (; o < o1; o++)
        transform_back(g, plan, o, t0, t1, rows + size_t(o - o0) * n, m_stride, bias ? bias[o] : 0.f, act, out);
}

// The products' buffer of `positions` matrices `m_stride` apart, its slack cleared (the lanes
// read there are never stored, but should not be left to chance either).
void clear_slack(float* m, int positions, size_t m_stride)
{
    std::fill(m + size_t(positions) * m_stride, m + size_t(positions) * m_stride + slack, 0.f);
}

// The three steps over the whole plane, for planes with few tiles and many threads.
void conv_steps(const Mat& in, const ConvGeometry& g, const WinogradWeights& w, const WinogradKernels& k,
                const Plan& plan, const float* bias, const Activation& act, Mat& out, int num_threads)
{
    const int ic = w.in_channels;
    const int oc = w.out_channels;
    const int tiles = plan.tiles;
    const int positions = plan.positions;
    const size_t v_stride = spread(packed_b_size(ic, tiles));
    const size_t m_stride = spread(size_t(oc) * tiles);
    // Mats, so the buffers come from the tensor buffer cache.
    Mat v(int(v_stride * positions));
    Mat m(int(m_stride * positions + slack));
    clear_slack(m.data(), positions, m_stride);

    parallel_for(ic, num_threads, [&](int c) { transform_channel(in, g, plan, c, ic, 0, tiles, v.data(), v_stride); });

    // The products and the transform back, by chunks of output channels: each thread
    // transforms back the rows it has just multiplied, while they are in its own cache, and
    // the two steps need no wait between them. A few chunks per thread, so that one late
    // thread holds the others up less.
    // Chunks of whole pairs of row panels, which the narrow kernel takes together.
    const int pairs = (oc + 2 * gemm_mr - 1) / (2 * gemm_mr);
    const int chunks = std::min(pairs, 2 * num_threads);
    parallel_for(chunks, num_threads, [&](int chunk) {
        int p0, p1;
        split_range(pairs, chunks, chunk, p0, p1);
        const int r0 = p0 * 2 * gemm_mr;
        const int r1 = std::min(oc, p1 * 2 * gemm_mr);
        if (r0 >= r1)
            return;
        for (int p = 0; p < positions; p++)
            gemm_packed(k.u[size_t(p)], r0, r1, v.data() + p * v_stride, tiles, 0, tiles, m.data() + p * m_stride,
                        size_t(tiles));
        transform_back_rows(g, plan, r0, r1, 0, tiles, m.data() + size_t(r0) * tiles, size_t(tiles), m_stride, bias,
                            act, out);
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
    if (pairs <= size_t(64) * 64)
        return {6, 4};
    if (pairs <= size_t(128) * 128)
        return {4, 2};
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
    for (int m : tiles.empty() ? winograd_tiles_for(out_channels, in_channels) : tiles) {
        WinogradKernels kernels;
        kernels.tile = m;
        if (m == 2)
            transform_kernels<2>(weights, out_channels, in_channels, kernels.u);
        else if (m == 4)
            transform_kernels<4>(weights, out_channels, in_channels, kernels.u);
        else
            transform_kernels<6>(weights, out_channels, in_channels, kernels.u);
        w.kernels.push_back(std::move(kernels));
    }
}

namespace {

// Estimated steps, in multiply-adds of the packed product: the products over the padded panel
// columns, and the transforms. The transforms run on groups of eight tiles of one tile row, so
// a row of fewer tiles still costs a whole group. What a transformed value (in and out) costs
// in multiply-adds of the product depends on the instruction set: the AVX-512 product is twice
// as fast as the AVX2 one while the transforms run on 8 lanes in both, and on AVX2 the F(4x4)
// transforms' 16-lane shuffles take two registers each. Measured on squeezenet's and
// resnet18's 3x3 layers, one thread: F(4x4) wins on AVX-512, F(6x6) where it is kept on AVX2
// and the baseline.
double transform_cost(int m)
{
    switch (active_isa()) {
    case Isa::avx512:
        return m == 6 ? 18.5 : 15.0;
    case Isa::avx2:
        return m == 6 ? 14.0 : 24.0;
    default:
        return m == 6 ? 7.0 : 12.0;
    }
}

// Reading a weight from memory, in multiply-adds of the product. Inside a net the weights of
// a layer are not in cache; a small plane uses each weight for few columns, and the AVX-512
// product then waits on memory: F(4x4) on squeezenet's 13 x 13 x 64 -> 256 took twice its
// time with warm weights, F(2x2), with 16 instead of 36 matrices, 0.8 times F(4x4)'s. The
// narrower products are not held up that way.
double weight_cost()
{
    return active_isa() == Isa::avx512 ? 23.0 : 0.0;
}

double winograd_cost(int m, int in_channels, int out_channels, const ConvGeometry& g)
{
    const int tiles_x = (g.out_w + m - 1) / m;
    const int tiles_y = (g.out_h + m - 1) / m;
    const int tiles = tiles_x * tiles_y;
    const int tiles_x_in_groups = (tiles_x + group - 1) / group * group; // a row's tiles go in whole groups
    const double lanes = double(tiles_y) * tiles_x_in_groups;
    const double positions = double(m + 2) * (m + 2);
    const int padded_rows = (out_channels + gemm_mr - 1) / gemm_mr * gemm_mr;
    const double rows = double(padded_rows);
    const double cols = double(packed_b_size(1, tiles));
    return positions *
           (rows * in_channels * (cols + weight_cost()) + transform_cost(m) * lanes * (in_channels + out_channels));
}

// The same convolution as one product over im2col columns.
double direct_cost(int in_channels, int out_channels, const ConvGeometry& g)
{
    const int padded_rows = (out_channels + gemm_mr - 1) / gemm_mr * gemm_mr;
    const double rows = double(padded_rows);
    const double cols = double(packed_b_size(1, g.out_w * g.out_h));
    return 9.0 * in_channels * (cols * (rows + 2.0) + rows * weight_cost());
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
        // Fewer blocks than threads: smaller blocks, one per thread, as long as each keeps
        // enough tiles for the product's panels and, on AVX-512, whose product outruns memory
        // (see weight_cost), the weights that every block reads are few; otherwise the three
        // steps over the whole plane, whose large buffers every thread's products then read
        // from the others' caches, but which read each weight once. (Inside squeezenet at 4
        // threads its 55 x 55 layers ran in half the time as blocks; resnet18's 28 x 28 x
        // 128 -> 128, with 2.4 MB of F(4x4) weights, 10-15 % slower on AVX-512 but 30 %
        // faster on AVX2 and the baseline.)
        const int per_thread = (tiles + num_threads - 1) / num_threads;
        const bool many_weights = active_isa() == Isa::avx512 && size_t(positions) * oc * ic > max_shared_weights;
        if (per_thread < min_block_tiles || many_weights) {
            conv_steps(in, g, w, k, plan, bias, act, out, num_threads);
            return;
        }
        block = per_thread;
        blocks = (tiles + block - 1) / block;
    } else if (num_threads > 1) {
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
        const size_t v_stride = spread(packed_b_size(ic, n));
        const size_t m_stride = spread(size_t(oc) * n);
        float* v = scratch(ScratchSlot::Columns, positions * v_stride);
        float* m = scratch(ScratchSlot::Plane, positions * m_stride + slack);
        clear_slack(m, positions, m_stride);
        for (int c = 0; c < ic; c++)
            transform_channel(in, g, plan, c, ic, t0, t1, v, v_stride);
        for (int p = 0; p < positions; p++)
            gemm_packed(k.u[size_t(p)], 0, oc, v + p * v_stride, n, 0, n, m + p * m_stride, size_t(n));
        transform_back_rows(g, plan, 0, oc, t0, t1, m, size_t(n), m_stride, bias, act, out);
    });
}

} // namespace nn::ops
