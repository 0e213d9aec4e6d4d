// Packing and the register-blocked kernels of the convolution product, one per instruction set.
// Each sum runs over the depth in order with fused multiply-adds, as exact as any other order.
#include "nn/ops/packed_gemm.h"

#include "nn/ops/cpu_dispatch.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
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

// One gemm_mr x NR block: c = a-panel · b-panel over `depth`, storing `rows` x `cols` of it.
template <int NR>
void block_portable(const float* a, const float* b, int depth, int rows, int cols, float* c, size_t ldc)
{
    float acc[mr][NR] = {};
    for (int p = 0; p < depth; p++)
        for (int r = 0; r < mr; r++)
            for (int j = 0; j < NR; j++)
                acc[r][j] += a[p * mr + r] * b[p * NR + j];
    for (int r = 0; r < rows; r++)
        std::memcpy(c + size_t(r) * ldc, acc[r], size_t(cols) * sizeof(float));
}

#ifdef NN_GEMM_X86

__attribute__((target("avx2,fma"))) void block_avx2(const float* a, const float* b, int depth, int rows, int cols,
                                                    float* c, size_t ldc)
{
    __m256 acc[mr][2];
#pragma GCC unroll 6
    for (int r = 0; r < mr; r++)
        acc[r][0] = acc[r][1] = _mm256_setzero_ps();
    for (int p = 0; p < depth; p++) {
        const __m256 b0 = _mm256_loadu_ps(b + p * 16);
        const __m256 b1 = _mm256_loadu_ps(b + p * 16 + 8);
#pragma GCC unroll 6
        for (int r = 0; r < mr; r++) {
            const __m256 av = _mm256_broadcast_ss(a + p * mr + r);
            acc[r][0] = _mm256_fmadd_ps(av, b0, acc[r][0]);
            acc[r][1] = _mm256_fmadd_ps(av, b1, acc[r][1]);
        }
    }
    if (cols == 16) {
        for (int r = 0; r < rows; r++) {
            _mm256_storeu_ps(c + size_t(r) * ldc, acc[r][0]);
            _mm256_storeu_ps(c + size_t(r) * ldc + 8, acc[r][1]);
        }
        return;
    }
    for (int r = 0; r < rows; r++) {
        float line[16];
        _mm256_storeu_ps(line, acc[r][0]);
        _mm256_storeu_ps(line + 8, acc[r][1]);
        std::memcpy(c + size_t(r) * ldc, line, size_t(cols) * sizeof(float));
    }
}

__attribute__((target("avx512f"))) void block_avx512(const float* a, const float* b, int depth, int rows, int cols,
                                                     float* c, size_t ldc)
{
    __m512 acc[mr][2];
#pragma GCC unroll 6
    for (int r = 0; r < mr; r++)
        acc[r][0] = acc[r][1] = _mm512_setzero_ps();
    for (int p = 0; p < depth; p++) {
        const __m512 b0 = _mm512_loadu_ps(b + p * 32);
        const __m512 b1 = _mm512_loadu_ps(b + p * 32 + 16);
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
        _mm512_mask_storeu_ps(c + size_t(r) * ldc, lo, acc[r][0]);
        _mm512_mask_storeu_ps(c + size_t(r) * ldc + 16, hi, acc[r][1]);
    }
}

#endif

template <int NR, class Block>
void drive(const PackedMatrix& a, int m0, int m1, const float* bp, int n0, int n1, float* c, size_t ldc, Block block)
{
    const int depth = a.depth;
    for (int j = n0; j < n1; j += NR) {
        const float* b = bp + size_t(j / NR) * depth * NR;
        const int cols = std::min(NR, n1 - j);
        for (int i = m0; i < m1; i += mr) {
            const float* ap = a.data.data() + size_t(i / mr) * depth * mr;
            block(ap, b, depth, std::min(mr, m1 - i), cols, c + size_t(i) * ldc + j, ldc);
        }
    }
}

} // namespace

int gemm_nr()
{
    return isa() == Isa::avx512 ? 32 : 16;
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
    const int nr = gemm_nr();
    return size_t((cols + nr - 1) / nr) * nr * depth;
}

void pack_b(const float* b, int ldb, int depth, int cols, float* out)
{
    const int nr = gemm_nr();
    for (int j = 0; j < cols; j += nr) {
        const int n = std::min(nr, cols - j);
        float* dst = out + size_t(j / nr) * depth * nr;
        for (int p = 0; p < depth; p++, dst += nr) {
            std::memcpy(dst, b + size_t(p) * ldb + j, size_t(n) * sizeof(float));
            std::fill(dst + n, dst + nr, 0.f);
        }
    }
}

void gemm_packed(const PackedMatrix& a, int m0, int m1, const float* bp, int cols, int n0, int n1, float* c, size_t ldc)
{
    m1 = std::min(m1, a.rows);
    n1 = std::min(n1, cols);
    if (m0 >= m1 || n0 >= n1)
        return;
    switch (isa()) {
#ifdef NN_GEMM_X86
    case Isa::avx512:
        drive<32>(a, m0, m1, bp, n0, n1, c, ldc, block_avx512);
        return;
    case Isa::avx2:
        drive<16>(a, m0, m1, bp, n0, n1, c, ldc, block_avx2);
        return;
#endif
    default:
        drive<16>(a, m0, m1, bp, n0, n1, c, ldc, block_portable<16>);
        return;
    }
}

} // namespace nn::ops
