// Packing and the register-blocked kernels of the convolution product, one per instruction set.
// Each sum runs over the depth in order with fused multiply-adds, as exact as any other order.
#include "nn/ops/packed_gemm.h"

#include "nn/ops/cpu_dispatch.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include "nn/ops/gemm_store_vector.h"

#include <immintrin.h>
#define NN_GEMM_X86 1
#endif

namespace nn::ops {

namespace {

Isa isa()
{
    return active_isa();
}

constexpr int mr = gemm_mr;

// Packed weights above this many bytes do not stay in L2 between two column panels; a group
// of column panels of at most l2_panel_budget bytes does.
constexpr size_t l2_weight_budget = 768 * 1024;
constexpr size_t l2_panel_budget = 384 * 1024;
// A block of C above this many bytes does not stay in L2 while it is written.
constexpr size_t l2_output_budget = 512 * 1024;

// One gemm_mr x NR block: c = a-panel · b-panel over `depth`, storing `rows` x `cols` of it
// with the store's bias and clamp (bias points at the block's first row).
template <int NR>
void block_portable(const float* a, const float* b, size_t ldb, int depth, int rows, int cols, float* c, size_t ldc,
                    const float* bias, const GemmStore& store)
{
    float acc[mr][NR] = {};
    for (int p = 0; p < depth; p++)
        for (int r = 0; r < mr; r++)
            for (int j = 0; j < cols; j++)
                acc[r][j] += a[p * mr + r] * b[size_t(p) * ldb + j];
    for (int r = 0; r < rows; r++) {
        const float add = bias ? bias[r] : 0.f;
        for (int j = 0; j < cols; j++)
            c[size_t(r) * ldc + j] = gemm_store_value(acc[r][j], add, store);
    }
}

#ifdef NN_GEMM_X86

// The baseline build's block (SSE2, which every x86-64 processor has): the 16 columns as two
// halves of 8, so the 6 x 8 accumulators and the two B vectors fit the 16 registers. A partial
// block (the last panel of a 7 x 7 or 14 x 14 plane) multiplies the panel's zero padding too,
// and stores only its `cols` columns; a half with no column to store is skipped.
void block_sse2(const float* a, const float* b, size_t ldb, int depth, int rows, int cols, float* c, size_t ldc,
                const float* bias, const GemmStore& store)
{
    for (int half = 0; half < 2 && half * 8 < cols; half++) {
        const int width = std::min(8, cols - half * 8);
        __m128 acc[mr][2];
        for (int r = 0; r < mr; r++)
            acc[r][0] = acc[r][1] = _mm_setzero_ps();
        const float* bh = b + half * 8;
        // At most four columns left (the last column of a 7 x 7 plane): only their quarter.
        if (width <= 4) {
            for (int p = 0; p < depth; p++) {
                const __m128 b0 = _mm_loadu_ps(bh + p * ldb);
#pragma GCC unroll 6
                for (int r = 0; r < mr; r++)
                    acc[r][0] = _mm_add_ps(acc[r][0], _mm_mul_ps(_mm_set1_ps(a[p * mr + r]), b0));
            }
        }
        for (int p = 0; p < depth && width > 4; p++) {
            const __m128 b0 = _mm_loadu_ps(bh + p * ldb);
            const __m128 b1 = _mm_loadu_ps(bh + p * ldb + 4);
#pragma GCC unroll 6
            for (int r = 0; r < mr; r++) {
                const __m128 av = _mm_set1_ps(a[p * mr + r]);
                acc[r][0] = _mm_add_ps(acc[r][0], _mm_mul_ps(av, b0));
                acc[r][1] = _mm_add_ps(acc[r][1], _mm_mul_ps(av, b1));
            }
        }
        for (int r = 0; r < rows; r++) {
            float line[8];
            _mm_storeu_ps(line, acc[r][0]);
            _mm_storeu_ps(line + 4, acc[r][1]);
            const float add = bias ? bias[r] : 0.f;
            float* out = c + size_t(r) * ldc + half * 8;
            for (int j = 0; j < width; j++)
                out[j] = gemm_store_value(line[j], add, store);
        }
    }
}

__attribute__((target("avx2,fma"))) void block_avx2(const float* a, const float* b, size_t ldb, int depth, int rows,
                                                    int cols, float* c, size_t ldc, const float* bias,
                                                    const GemmStore& store)
{
    __m256 acc[mr][2];
#pragma GCC unroll 6
    for (int r = 0; r < mr; r++)
        acc[r][0] = acc[r][1] = _mm256_setzero_ps();
    for (int p = 0; p < depth; p++) {
        const __m256 b0 = _mm256_loadu_ps(b + size_t(p) * ldb);
        const __m256 b1 = _mm256_loadu_ps(b + size_t(p) * ldb + 8);
#pragma GCC unroll 6
        for (int r = 0; r < mr; r++) {
            const __m256 av = _mm256_broadcast_ss(a + p * mr + r);
            acc[r][0] = _mm256_fmadd_ps(av, b0, acc[r][0]);
            acc[r][1] = _mm256_fmadd_ps(av, b1, acc[r][1]);
        }
    }
    // The accumulators leave the registers only here, at constant indices: indexed by the
    // run-time row count, the array would live in memory and the compiler would store every
    // accumulator on each step of the depth (16 registers hold little more than the block).
    alignas(32) float line[mr][16];
#pragma GCC unroll 6
    for (int r = 0; r < mr; r++) {
        _mm256_store_ps(line[r], acc[r][0]);
        _mm256_store_ps(line[r] + 8, acc[r][1]);
    }
    for (int r = 0; r < rows; r++) {
        const float add_r = bias ? bias[r] : 0.f;
        __m256 v0 = _mm256_load_ps(line[r]), v1 = _mm256_load_ps(line[r] + 8);
        NN_GEMM_STORE_VECTOR(v0, add_r, store, _mm256_add_ps, _mm256_max_ps, _mm256_min_ps, _mm256_set1_ps);
        NN_GEMM_STORE_VECTOR(v1, add_r, store, _mm256_add_ps, _mm256_max_ps, _mm256_min_ps, _mm256_set1_ps);
        if (cols == 16) {
            _mm256_storeu_ps(c + size_t(r) * ldc, v0);
            _mm256_storeu_ps(c + size_t(r) * ldc + 8, v1);
            continue;
        }
        _mm256_store_ps(line[r], v0);
        _mm256_store_ps(line[r] + 8, v1);
        std::memcpy(c + size_t(r) * ldc, line[r], size_t(cols) * sizeof(float));
    }
}

// The AVX2 counterpart of the half-width panel: 8 columns, one vector per row, the rows of two
// A panels (R = 12) or of the last one (R = 6). A 7 x 7 plane's last column then costs an
// 8-lane panel instead of a 16-lane one.
template <int R>
__attribute__((target("avx2,fma"))) void block_avx2_narrow(const float* a, const float* b, size_t ldb, int depth,
                                                           int rows, int cols, float* c, size_t ldc, const float* bias,
                                                           const GemmStore& store)
{
    const float* a2 = a + size_t(depth) * mr;
    __m256 acc[R];
#pragma GCC unroll 12
    for (int r = 0; r < R; r++)
        acc[r] = _mm256_setzero_ps();
    for (int p = 0; p < depth; p++) {
        const __m256 b0 = _mm256_loadu_ps(b + size_t(p) * ldb);
#pragma GCC unroll 6
        for (int r = 0; r < mr; r++)
            acc[r] = _mm256_fmadd_ps(_mm256_broadcast_ss(a + p * mr + r), b0, acc[r]);
        if (R > mr) {
#pragma GCC unroll 6
            for (int r = 0; r < mr; r++)
                acc[mr + r] = _mm256_fmadd_ps(_mm256_broadcast_ss(a2 + p * mr + r), b0, acc[mr + r]);
        }
    }
    alignas(32) float line[R][8];
#pragma GCC unroll 12
    for (int r = 0; r < R; r++)
        _mm256_store_ps(line[r], acc[r]);
    for (int r = 0; r < rows; r++) {
        const float add_r = bias ? bias[r] : 0.f;
        __m256 v = _mm256_load_ps(line[r]);
        NN_GEMM_STORE_VECTOR(v, add_r, store, _mm256_add_ps, _mm256_max_ps, _mm256_min_ps, _mm256_set1_ps);
        if (cols == 8) {
            _mm256_storeu_ps(c + size_t(r) * ldc, v);
            continue;
        }
        _mm256_store_ps(line[r], v);
        std::memcpy(c + size_t(r) * ldc, line[r], size_t(cols) * sizeof(float));
    }
}

__attribute__((target("avx512f"))) void block_avx512(const float* a, const float* b, size_t ldb, int depth, int rows,
                                                     int cols, float* c, size_t ldc, const float* bias,
                                                     const GemmStore& store)
{
    __m512 acc[mr][2];
#pragma GCC unroll 6
    for (int r = 0; r < mr; r++)
        acc[r][0] = acc[r][1] = _mm512_setzero_ps();
    for (int p = 0; p < depth; p++) {
        const __m512 b0 = _mm512_loadu_ps(b + size_t(p) * ldb);
        const __m512 b1 = _mm512_loadu_ps(b + size_t(p) * ldb + 16);
#pragma GCC unroll 6
        for (int r = 0; r < mr; r++) {
            const __m512 av = _mm512_set1_ps(a[p * mr + r]);
            acc[r][0] = _mm512_fmadd_ps(av, b0, acc[r][0]);
            acc[r][1] = _mm512_fmadd_ps(av, b1, acc[r][1]);
        }
    }
    const __mmask16 lo = cols >= 16 ? __mmask16(0xffff) : __mmask16((1u << cols) - 1);
    const __mmask16 hi = cols >= 32   ? __mmask16(0xffff)
                         : cols <= 16 ? __mmask16(0)
                                      : __mmask16((1u << (cols - 16)) - 1);
    for (int r = 0; r < rows; r++) {
        const float add_r = bias ? bias[r] : 0.f;
        __m512 v0 = acc[r][0], v1 = acc[r][1];
        NN_GEMM_STORE_VECTOR(v0, add_r, store, _mm512_add_ps, max512, min512, _mm512_set1_ps);
        NN_GEMM_STORE_VECTOR(v1, add_r, store, _mm512_add_ps, max512, min512, _mm512_set1_ps);
        _mm512_mask_storeu_ps(c + size_t(r) * ldc, lo, v0);
        _mm512_mask_storeu_ps(c + size_t(r) * ldc + 16, hi, v1);
    }
}

// A half-width panel (16 columns, one vector per row) with the rows of two A panels, so that
// twelve accumulators hide the multiply-add latency as the full kernel's do. R is 6 for the
// last A panel when it is all that is left.
template <int R>
__attribute__((target("avx512f"))) void block_avx512_narrow(const float* a, const float* b, size_t ldb, int depth,
                                                            int rows, int cols, float* c, size_t ldc, const float* bias,
                                                            const GemmStore& store)
{
    // The second panel of rows follows the first.
    const float* a2 = a + size_t(depth) * mr;
    __m512 acc[R];
#pragma GCC unroll 12
    for (int r = 0; r < R; r++)
        acc[r] = _mm512_setzero_ps();
    for (int p = 0; p < depth; p++) {
        const __m512 b0 = _mm512_loadu_ps(b + size_t(p) * ldb);
#pragma GCC unroll 6
        for (int r = 0; r < mr; r++)
            acc[r] = _mm512_fmadd_ps(_mm512_set1_ps(a[p * mr + r]), b0, acc[r]);
        if (R > mr) {
#pragma GCC unroll 6
            for (int r = 0; r < mr; r++)
                acc[mr + r] = _mm512_fmadd_ps(_mm512_set1_ps(a2[p * mr + r]), b0, acc[mr + r]);
        }
    }
    const __mmask16 lo = cols >= 16 ? __mmask16(0xffff) : __mmask16((1u << cols) - 1);
    for (int r = 0; r < rows; r++) {
        const float add_r = bias ? bias[r] : 0.f;
        __m512 v = acc[r];
        NN_GEMM_STORE_VECTOR(v, add_r, store, _mm512_add_ps, max512, min512, _mm512_set1_ps);
        _mm512_mask_storeu_ps(c + size_t(r) * ldc, lo, v);
    }
}

#endif

// Panel j of B packed: the panels one after the other, each as wide as its row stride.
struct PackedPanels
{
    const float* bp;
    int depth;
    int cols;
    const float* at(int j) const { return bp + size_t(j) * depth; }
    size_t stride(int j) const { return size_t(gemm_panel_width(cols, j)); }
};

// Panel j of B read in place from the rows of the matrix (row stride ldb), but for a last panel
// with fewer columns than its width, which is packed (padded with zeros) in `tail`.
struct InPlacePanels
{
    const float* b;
    size_t ldb;
    int tail_start; // the first column of the packed last panel (the column count if none)
    const float* tail;
    int cols;
    const float* at(int j) const { return j < tail_start ? b + j : tail; }
    size_t stride(int j) const { return j < tail_start ? ldb : size_t(gemm_panel_width(cols, j)); }
};

// Columns [n0, n1) of the `cols` columns of B. Block handles full panels; Narrow, when given,
// a half-width last panel two A panels at a time (Narrow6 for a single one).
template <int NR, class Panels, class Block, class Narrow, class Narrow6>
void drive(const PackedMatrix& a, int m0, int m1, const Panels& b, int cols, int n0, int n1, float* c, size_t ldc,
           const GemmStore& store, Block block, Narrow narrow, Narrow6 narrow6)
{
    const int depth = a.depth;
    auto panel_a = [&](int i) { return a.data.data() + size_t(i / mr) * depth * mr; };
    auto bias_at = [&](int i) { return store.bias ? store.bias + i : nullptr; };
    // Two reasons to go over a group of column panels (that stay in L2 together) for each row
    // panel rather than over all rows for each column panel; the sums are the same either way.
    // Weights larger than L2 would be read from memory once per column panel; on AVX-512 the
    // group reads them once (on a 7 x 7 plane, once instead of twice). (The 16-column kernels
    // lose by it, their B panels then coming from L2 rather than L1: 320 -> 1280 on 7 x 7
    // took 6 % longer on AVX2.) And an output larger than L2, written one panel's few columns
    // in every row in turn, is written to memory it has to fetch first, in as many streams as
    // rows, which the processor does not prefetch: by groups each row is written in a long
    // run (16 -> 96 on 112 x 112 took a third less inside whole networks, though alone, with
    // its output in cache, it does not gain). With a few dozen rows the stores keep up (16 -> 32
    // on a large plane took a fifth longer by groups on AVX2).
    const size_t a_bytes = a.data.size() * sizeof(float);
    const size_t c_bytes = size_t(m1 - m0) * size_t(n1 - n0) * sizeof(float);
    const int l2_group = std::max(1, int(l2_panel_budget / (size_t(std::max(depth, 1)) * NR * sizeof(float))));
    const bool many_rows = m1 - m0 > 48;
    const int group =
        (NR == 32 && a_bytes > l2_weight_budget) || (many_rows && c_bytes > l2_output_budget) ? l2_group : 1;
    for (int jg = n0; jg < n1; jg += group * NR) {
        const int jg1 = std::min(n1, jg + group * NR);
        int full_end = jg; // the group's full panels end here; only the last panel can be half
        while (full_end < jg1 && gemm_panel_width(cols, full_end) == NR)
            full_end += NR;
        for (int i = m0; i < m1; i += mr)
            for (int j = jg; j < full_end; j += NR)
                block(panel_a(i), b.at(j), b.stride(j), depth, std::min(mr, m1 - i), std::min(NR, n1 - j),
                      c + size_t(i) * ldc + j, ldc, bias_at(i), store);
        if (full_end >= jg1)
            continue;
        const int j = full_end;
        for (int i = m0; i < m1; i += 2 * mr) {
            const int rows = std::min(2 * mr, m1 - i);
            (rows > mr ? narrow : narrow6)(panel_a(i), b.at(j), b.stride(j), depth, rows, std::min(NR, n1 - j),
                                           c + size_t(i) * ldc + j, ldc, bias_at(i), store);
        }
    }
}

// For instruction sets without a half-width kernel (never called: their panels are full).
void no_narrow(const float*, const float*, size_t, int, int, int, float*, size_t, const float*, const GemmStore&) {}

} // namespace

int gemm_nr()
{
    return isa() == Isa::avx512 ? 32 : 16;
}

int gemm_panel_width(int cols, int j)
{
    const int nr = gemm_nr();
#ifdef NN_GEMM_X86
    if (isa() != Isa::plain && cols - j <= nr / 2)
        return nr / 2;
#else
    (void)cols;
    (void)j;
#endif
    return nr;
}

void pack_a(const float* a, int lda, int rows, int depth, PackedMatrix& out)
{
    out.rows = rows;
    out.depth = depth;
    const int panels = (rows + mr - 1) / mr;
    out.data.assign(size_t(panels) * depth * mr, 0.f);
    for (int i = 0; i < rows; i++) {
        float* dst = out.data.data() + size_t(i / mr) * depth * mr + i % mr;
        const float* src = a + size_t(i) * lda;
        for (int p = 0; p < depth; p++)
            dst[size_t(p) * mr] = src[p];
    }
}

size_t packed_b_size(int depth, int cols)
{
    if (cols <= 0)
        return 0;
    const int nr = gemm_nr();
    const int last = (cols - 1) / nr * nr;
    return (size_t(last) + size_t(gemm_panel_width(cols, last))) * depth;
}

namespace {

// One full panel of W columns: copies of a size known here, which the compiler makes a few
// vector moves, instead of a library call per row of the panel, which cost about as much as
// copying its 16 or 32 floats.
template <int W> void pack_full_panel(const float* b, size_t ldb, int depth, float* dst)
{
    int p = 0;
    for (; p + 2 <= depth; p += 2, dst += 2 * W) {
        std::memcpy(dst, b + size_t(p) * ldb, W * sizeof(float));
        std::memcpy(dst + W, b + size_t(p + 1) * ldb, W * sizeof(float));
    }
    if (p < depth)
        std::memcpy(dst, b + size_t(p) * ldb, W * sizeof(float));
}

} // namespace

void pack_b(const float* b, int ldb, int depth, int cols, float* out)
{
    const int nr = gemm_nr();
    for (int j = 0; j < cols; j += nr) {
        const int width = gemm_panel_width(cols, j);
        const int n = std::min(width, cols - j);
        float* dst = out + size_t(j) * depth;
        if (n == 32 && width == 32) {
            pack_full_panel<32>(b + j, size_t(ldb), depth, dst);
            continue;
        }
        if (n == 16 && width == 16) {
            pack_full_panel<16>(b + j, size_t(ldb), depth, dst);
            continue;
        }
        for (int p = 0; p < depth; p++, dst += width) {
            std::memcpy(dst, b + size_t(p) * ldb + j, size_t(n) * sizeof(float));
            std::fill(dst + n, dst + width, 0.f);
        }
    }
}

namespace {

template <class Panels>
void dispatch(const PackedMatrix& a, int m0, int m1, const Panels& b, int cols, int n0, int n1, float* c, size_t ldc,
              const GemmStore& store)
{
    switch (isa()) {
#ifdef NN_GEMM_X86
    case Isa::avx512:
        drive<32>(a, m0, m1, b, cols, n0, n1, c, ldc, store, block_avx512, block_avx512_narrow<2 * mr>,
                  block_avx512_narrow<mr>);
        return;
    case Isa::avx2:
        drive<16>(a, m0, m1, b, cols, n0, n1, c, ldc, store, block_avx2, block_avx2_narrow<2 * mr>,
                  block_avx2_narrow<mr>);
        return;
    default:
        drive<16>(a, m0, m1, b, cols, n0, n1, c, ldc, store, block_sse2, no_narrow, no_narrow);
        return;
#else
    default:
        drive<16>(a, m0, m1, b, cols, n0, n1, c, ldc, store, block_portable<16>, no_narrow, no_narrow);
        return;
#endif
    }
}

} // namespace

void gemm_packed(const PackedMatrix& a, int m0, int m1, const float* bp, int cols, int n0, int n1, float* c, size_t ldc,
                 const GemmStore& store)
{
    m1 = std::min(m1, a.rows);
    n1 = std::min(n1, cols);
    if (m0 >= m1 || n0 >= n1)
        return;
    dispatch(a, m0, m1, PackedPanels{bp, a.depth, cols}, cols, n0, n1, c, ldc, store);
}

namespace {

// The first column of the last panel when it has fewer columns than its width, else cols.
int partial_panel_start(int cols)
{
    const int nr = gemm_nr();
    const int last = (cols - 1) / nr * nr;
    return cols - last < gemm_panel_width(cols, last) ? last : cols;
}

} // namespace

size_t in_place_tail_size(int depth, int cols)
{
    if (cols <= 0)
        return 0;
    const int start = partial_panel_start(cols);
    return start < cols ? size_t(gemm_panel_width(cols, start)) * depth : 0;
}

void gemm_in_place(const PackedMatrix& a, int m0, int m1, const float* b, size_t ldb, int cols, float* c, size_t ldc,
                   const GemmStore& store, float* tail)
{
    m1 = std::min(m1, a.rows);
    if (m0 >= m1 || cols <= 0)
        return;
    const int start = partial_panel_start(cols);
    if (start < cols)
        pack_b(b + start, int(ldb), a.depth, cols - start, tail);
    dispatch(a, m0, m1, InPlacePanels{b, ldb, start, tail, cols}, cols, 0, cols, c, ldc, store);
}

bool in_place_fits_l1(size_t ldb, int depth)
{
    // L1 has 64 sets of 64-byte lines (4 KiB a way) and 12 ways; rows ldb floats apart fall
    // into 4096 / gcd(row bytes mod 4096, 4096) different places of a way. Reading a panel in
    // place pays while each place holds few enough of its rows to leave room for the weights
    // and the output.
    size_t step = ldb * sizeof(float) % 4096;
    size_t g = 4096;
    for (size_t r = step; r != 0;) {
        const size_t t = g % r;
        g = r;
        r = t;
    }
    const size_t places = step == 0 ? 1 : 4096 / g;
    return (size_t(depth) + places - 1) / places <= 8;
}

GemmStore fused_store(const float* bias, const Activation& act, bool& rest)
{
    GemmStore store;
    store.bias = bias;
    rest = false;
    if (act.type == Activation::ReLU) {
        store.clamp = GemmStore::relu;
    } else if (act.type == Activation::Clip) {
        store.clamp = GemmStore::clip;
        store.low = act.a;
        store.high = act.b;
    } else {
        rest = !act.is_none();
    }
    return store;
}

} // namespace nn::ops
