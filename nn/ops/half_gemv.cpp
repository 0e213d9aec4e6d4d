// Four rows of the matrix at a time share each load of x; every row keeps one vector of partial
// sums, added up at the end of the row.
#include "nn/ops/half_gemv.h"

#include "nn/half.h"
#include "nn/ops/cpu_dispatch.h"

#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define NN_HALF_GEMV_X86 1
#endif

namespace nn::ops {

namespace {

// The float value of a half float, in operations the compiler can vectorise: the magnitude bits
// move into a float's place and are rebased from the half's exponent bias to the float's; a
// subnormal half (exponent 0) is its mantissa times 2^-24, converted from the integer, so no
// subnormal float appears on the way; infinities and NaN keep their payload. Every candidate is
// computed and one is picked with integer masks, so the loops have no branch and vectorise.
NN_ALWAYS_INLINE float half_value(uint16_t h)
{
    const uint32_t bits16 = h;
    const uint32_t magnitude = (bits16 & 0x7FFF) << 13;
    const uint32_t exponent = bits16 & 0x7C00;
    const float subnormal = float(int32_t(bits16 & 0x3FF)) * 5.9604644775390625e-8f;
    const uint32_t subnormal_bits = __builtin_bit_cast(uint32_t, subnormal);
    const uint32_t is_special = 0u - uint32_t(exponent == 0x7C00); // all ones or none
    const uint32_t is_subnormal = 0u - uint32_t(exponent == 0);
    const uint32_t normal_bits = magnitude + 0x38000000u;
    const uint32_t special_bits = magnitude | 0x7F800000u;
    uint32_t bits = (special_bits & is_special) | (normal_bits & ~is_special);
    bits = (subnormal_bits & is_subnormal) | (bits & ~is_subnormal);
    bits |= (bits16 & 0x8000) << 16;
    return __builtin_bit_cast(float, bits);
}

NN_ALWAYS_INLINE float dot_half_plain(int k, const uint16_t* w, const float* x)
{
    float sum = 0.f;
#pragma omp simd reduction(+ : sum)
    for (int i = 0; i < k; i++)
        sum += half_value(w[i]) * x[i];
    return sum;
}

__attribute__((flatten)) void gemv_half_plain(int m, int k, const uint16_t* w, size_t lda, const float* x, float* y)
{
    for (int o = 0; o < m; o++)
        y[o] = dot_half_plain(k, w + size_t(o) * lda, x);
}

__attribute__((flatten)) void halves_to_floats_plain(const uint16_t* src, float* dst, size_t count)
{
#pragma omp simd
    for (size_t i = 0; i < count; i++)
        dst[i] = half_value(src[i]);
}

#if defined(NN_HALF_GEMV_X86)

constexpr int rows_per_step = 4;

// The AVX-512 forms with a full zero-mask are the plain instructions; the unmasked ones make
// gcc 12 warn about the undefined vector it passes as their merge source.
constexpr __mmask16 all_lanes = 0xFFFF;

NN_TARGET_AVX512 __m512 load_halves_avx512(const uint16_t* p)
{
    return _mm512_maskz_cvtph_ps(all_lanes, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

NN_TARGET_AVX512 __m512 load_halves_avx512(const uint16_t* p, __mmask16 mask)
{
    return _mm512_maskz_cvtph_ps(all_lanes, _mm256_maskz_loadu_epi16(mask, p));
}

NN_TARGET_AVX512 float sum_lanes_avx512(__m512 v)
{
    const __m256 s8 = _mm256_add_ps(_mm512_maskz_extractf32x8_ps(0xFF, v, 0), _mm512_maskz_extractf32x8_ps(0xFF, v, 1));
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(s8), _mm256_extractf128_ps(s8, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_movehdup_ps(s));
    return _mm_cvtss_f32(s);
}

NN_TARGET_AVX512 void gemv_half_avx512(int m, int k, const uint16_t* w, size_t lda, const float* x, float* y)
{
    const int full = k & ~15;
    const __mmask16 tail = __mmask16((1u << (k - full)) - 1);
    int o = 0;
    for (; o + rows_per_step <= m; o += rows_per_step) {
        const uint16_t* row = w + size_t(o) * lda;
        __m512 sum[rows_per_step];
        for (int r = 0; r < rows_per_step; r++)
            sum[r] = _mm512_setzero_ps();
        for (int i = 0; i < full; i += 16) {
            const __m512 xv = _mm512_loadu_ps(x + i);
            for (int r = 0; r < rows_per_step; r++)
                sum[r] = _mm512_fmadd_ps(load_halves_avx512(row + size_t(r) * lda + i), xv, sum[r]);
        }
        if (tail) {
            const __m512 xv = _mm512_maskz_loadu_ps(tail, x + full);
            for (int r = 0; r < rows_per_step; r++)
                sum[r] = _mm512_fmadd_ps(load_halves_avx512(row + size_t(r) * lda + full, tail), xv, sum[r]);
        }
        for (int r = 0; r < rows_per_step; r++)
            y[o + r] = sum_lanes_avx512(sum[r]);
    }
    for (; o < m; o++) {
        const uint16_t* row = w + size_t(o) * lda;
        __m512 sum = _mm512_setzero_ps();
        for (int i = 0; i < full; i += 16)
            sum = _mm512_fmadd_ps(load_halves_avx512(row + i), _mm512_loadu_ps(x + i), sum);
        if (tail)
            sum = _mm512_fmadd_ps(load_halves_avx512(row + full, tail), _mm512_maskz_loadu_ps(tail, x + full), sum);
        y[o] = sum_lanes_avx512(sum);
    }
}

NN_TARGET_AVX512 void halves_to_floats_avx512(const uint16_t* src, float* dst, size_t count)
{
    size_t i = 0;
    for (; i + 16 <= count; i += 16)
        _mm512_storeu_ps(dst + i, load_halves_avx512(src + i));
    if (i < count) {
        const __mmask16 tail = __mmask16((1u << (count - i)) - 1);
        _mm512_mask_storeu_ps(dst + i, tail, load_halves_avx512(src + i, tail));
    }
}

NN_TARGET_AVX2 __m256 load_halves_avx2(const uint16_t* p)
{
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

NN_TARGET_AVX2 float sum_lanes_avx2(__m256 v)
{
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_movehdup_ps(s));
    return _mm_cvtss_f32(s);
}

// The last k % 8 products of a row, one by one.
NN_TARGET_AVX2 float tail_avx2(const uint16_t* row, const float* x, int from, int k)
{
    float sum = 0.f;
    for (int i = from; i < k; i++)
        sum += _cvtsh_ss(row[i]) * x[i];
    return sum;
}

NN_TARGET_AVX2 void gemv_half_avx2(int m, int k, const uint16_t* w, size_t lda, const float* x, float* y)
{
    const int full = k & ~7;
    int o = 0;
    for (; o + rows_per_step <= m; o += rows_per_step) {
        const uint16_t* row = w + size_t(o) * lda;
        __m256 sum[rows_per_step];
        for (int r = 0; r < rows_per_step; r++)
            sum[r] = _mm256_setzero_ps();
        for (int i = 0; i < full; i += 8) {
            const __m256 xv = _mm256_loadu_ps(x + i);
            for (int r = 0; r < rows_per_step; r++)
                sum[r] = _mm256_fmadd_ps(load_halves_avx2(row + size_t(r) * lda + i), xv, sum[r]);
        }
        for (int r = 0; r < rows_per_step; r++)
            y[o + r] = sum_lanes_avx2(sum[r]) + tail_avx2(row + size_t(r) * lda, x, full, k);
    }
    for (; o < m; o++) {
        const uint16_t* row = w + size_t(o) * lda;
        __m256 sum = _mm256_setzero_ps();
        for (int i = 0; i < full; i += 8)
            sum = _mm256_fmadd_ps(load_halves_avx2(row + i), _mm256_loadu_ps(x + i), sum);
        y[o] = sum_lanes_avx2(sum) + tail_avx2(row, x, full, k);
    }
}

// F16C rounds as float_to_half does (to nearest, ties to even; NaN stays a quiet NaN).
NN_TARGET_AVX2 void floats_to_halves_avx2(const float* src, uint16_t* dst, size_t count)
{
    size_t i = 0;
    for (; i + 8 <= count; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                         _mm256_cvtps_ph(_mm256_loadu_ps(src + i), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
    for (; i < count; i++)
        dst[i] = float_to_half(src[i]);
}

NN_TARGET_AVX2 void halves_to_floats_avx2(const uint16_t* src, float* dst, size_t count)
{
    size_t i = 0;
    for (; i + 8 <= count; i += 8)
        _mm256_storeu_ps(dst + i, load_halves_avx2(src + i));
    for (; i < count; i++)
        dst[i] = _cvtsh_ss(src[i]);
}

#endif

} // namespace

void gemv_half(int m, int k, const uint16_t* w, size_t lda, const float* x, float* y)
{
#if defined(NN_HALF_GEMV_X86)
    switch (active_isa()) {
    case Isa::avx512:
        return gemv_half_avx512(m, k, w, lda, x, y);
    case Isa::avx2:
        return gemv_half_avx2(m, k, w, lda, x, y);
    default:
        break;
    }
#endif
    gemv_half_plain(m, k, w, lda, x, y);
}

void floats_to_halves(const float* src, uint16_t* dst, size_t count)
{
#if defined(NN_HALF_GEMV_X86)
    if (active_isa() != Isa::plain)
        return floats_to_halves_avx2(src, dst, count);
#endif
    for (size_t i = 0; i < count; i++)
        dst[i] = float_to_half(src[i]);
}

void halves_to_floats(const uint16_t* src, float* dst, size_t count)
{
#if defined(NN_HALF_GEMV_X86)
    switch (active_isa()) {
    case Isa::avx512:
        return halves_to_floats_avx512(src, dst, count);
    case Isa::avx2:
        return halves_to_floats_avx2(src, dst, count);
    default:
        break;
    }
#endif
    halves_to_floats_plain(src, dst, count);
}

} // namespace nn::ops
