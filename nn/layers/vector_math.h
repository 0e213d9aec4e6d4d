// exp() and the functions built on it, written so that loops over arrays vectorise.
//
// The layers must give float32 results as exact as the C library's, and the scalar expf()
// call in a loop is the bottleneck of networks full of Swish and Sigmoid. exp_core works in
// double precision: x = k ln2 + r with |r| <= ln2/2, exp(r) by its Taylor series to degree 11
// (truncation below 1e-14 relative), times 2^k assembled in the exponent bits. Rounded to
// float the result is the correctly rounded expf except in rare ties, i.e. at least as exact
// as std::exp; there are no branches, so the compiler can vectorise the callers.
#pragma once

#include <cstdint>
#include <cstring>

namespace nn {

// Clamps a float argument of exp_core into its range; the bounds are far outside the float
// range of exp, so the result saturates correctly (to 0 or inf once rounded to float). The
// clamp is done in float: in double it stops the compiler from vectorising the callers.
__attribute__((always_inline)) inline float exp_domain(float x)
{
    x = x < -708.f ? -708.f : x;
    return x > 709.f ? 709.f : x;
}

// exp(x) in double for -708 <= x <= 709 (see exp_domain); NaN stays NaN.
__attribute__((always_inline)) inline double exp_core(double x)
{
    // Adding 1.5 * 2^52 rounds x / ln2 to an integer k held in the low mantissa bits.
    constexpr double shifter = 6755399441055744.0;
    const double t = x * 1.4426950408889634 + shifter;
    const double k = t - shifter;
    // ln2 split so that k * ln2_hi is exact for |k| < 2^11.
    const double r = (x - k * 0.6931471803691238) - k * 1.9082149292705877e-10;
    double p = 1.0 / 39916800.0;
    p = p * r + 1.0 / 3628800.0;
    p = p * r + 1.0 / 362880.0;
    p = p * r + 1.0 / 40320.0;
    p = p * r + 1.0 / 5040.0;
    p = p * r + 1.0 / 720.0;
    p = p * r + 1.0 / 120.0;
    p = p * r + 1.0 / 24.0;
    p = p * r + 1.0 / 6.0;
    p = p * r + 0.5;
    p = p * r + 1.0;
    p = p * r + 1.0;
    int64_t t_bits, shifter_bits;
    std::memcpy(&t_bits, &t, sizeof t_bits);
    std::memcpy(&shifter_bits, &shifter, sizeof shifter_bits);
    const int64_t scale_bits = (t_bits - shifter_bits + 1023) << 52;
    double scale;
    std::memcpy(&scale, &scale_bits, sizeof scale);
    return p * scale;
}

__attribute__((always_inline)) inline float exp_exact(float x)
{
    return float(exp_core(double(exp_domain(x))));
}

// exp(x) - 1 with the subtraction in double, so small |x| keep their precision.
__attribute__((always_inline)) inline float expm1_exact(float x)
{
    return float(exp_core(double(exp_domain(x))) - 1.0);
}

// tanh from exp in double: (e - 1) / (e + 1) with e = exp(2x) keeps full float precision
// near 0 because the subtraction happens in double. |x| > 20 is +-1 in float anyway.
__attribute__((always_inline)) inline float tanh_exact(float x)
{
    x = x < -20.f ? -20.f : x;
    x = x > 20.f ? 20.f : x;
    const double e = exp_core(2.0 * double(x));
    return float((e - 1.0) / (e + 1.0));
}

// x * tanh(ln(1 + e^x)) = x * n / (n + 2) with n = e^x (e^x + 2), exactly, in double.
__attribute__((always_inline)) inline float mish_exact(float x)
{
    const double e = exp_core(double(exp_domain(x)));
    const double n = e * (e + 2.0);
    return float(double(x) * n / (n + 2.0));
}

// exp(x) in float within 1.3 ulp of the exact value (measured over every float of [-87, 88.37],
// where the result is finite; 1.29 ulp scalar, 1.27 in the vector forms below):
// x = k ln2 + r with |r| <= ln2/2, exp(r) by a degree-7 polynomial, 2^k put into the exponent
// bits. Twice the lanes of exp_core per vector, for Swish and Sigmoid whose exp dominates whole
// networks; the ulp are far below what a network's output can show. Below -87 the argument is
// clamped (a result near 1e-38 instead of smaller); from 88.38 on the result is +inf (the float
// range ends at 88.72), so that x / (1 + exp(-x)) never makes subnormal numbers, which the CPU
// handles a hundred times slower. NaN stays NaN on every path.
//
// The polynomial's high part is evaluated in Estrin's order (three short chains instead of one
// long one): the vector versions below use the same order and constants, so all paths agree to
// the rounding of their fused multiply-adds.
namespace exp_float_constants {
constexpr float low = -87.f;
constexpr float high = 89.f;
constexpr float shifter = 12582912.f; // 1.5 * 2^23: adding it rounds to an integer
constexpr float log2e = 1.44269504088896341f;
constexpr float ln2_hi = 0.693359375f; // ln2 split so that k * ln2_hi is exact
constexpr float ln2_lo = -2.12194440e-4f;
constexpr float c0 = 5.0000001201e-1f; // exp(r) = 1 + r + r^2 (c0 + c1 r + ... + c5 r^5)
constexpr float c1 = 1.6666665459e-1f;
constexpr float c2 = 4.1665795894e-2f;
constexpr float c3 = 8.3334519073e-3f;
constexpr float c4 = 1.3981999507e-3f;
constexpr float c5 = 1.9875691500e-4f;
} // namespace exp_float_constants

__attribute__((always_inline)) inline float exp_float(float x)
{
    using namespace exp_float_constants;
    x = x < low ? low : x;
    x = x > high ? high : x;
    const float t = x * log2e + shifter;
    const float k = t - shifter;
    const float r = (x - k * ln2_hi) - k * ln2_lo;
    const float r2 = r * r;
    const float q01 = c1 * r + c0;
    const float q23 = c3 * r + c2;
    const float q45 = c5 * r + c4;
    const float q = (q45 * r2 + q23) * r2 + q01;
    const float p = q * r2 + (r + 1.f);
    // t's bits are those of the shifter plus k; shifted into the exponent field only k + 127 is left.
    int32_t t_bits;
    std::memcpy(&t_bits, &t, sizeof t_bits);
    const int32_t scale_bits = int32_t(uint32_t(t_bits + 127) << 23);
    float scale;
    std::memcpy(&scale, &scale_bits, sizeof scale);
    return p * scale;
}

} // namespace nn

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include "nn/ops/cpu_dispatch.h"

#include <immintrin.h>

#define NN_EXP_FLOAT_VECTORS 1

namespace nn {

// exp_float on 16 and 8 lanes, for loops compiled for AVX-512 and AVX2 + FMA. Written with
// intrinsics: compiled from the scalar form the compiler evaluates the clamped lanes as a
// separate branch, which for x / (1 + exp(-x)) costs a second division per vector. The AVX-512
// forms with a full zero-mask are the plain instructions; the unmasked ones make gcc 12 warn
// about the undefined vector it passes as their merge source.
__attribute__((always_inline, target(NN_AVX512_TARGET_KEYS))) inline __m512 exp_float_avx512(__m512 x)
{
    using namespace exp_float_constants;
    constexpr __mmask16 all = 0xFFFF;
    // The bound first: min and max return their second operand when one is NaN, so NaN stays NaN.
    x = _mm512_maskz_min_ps(all, _mm512_set1_ps(high), _mm512_maskz_max_ps(all, _mm512_set1_ps(low), x));
    const __m512 t = _mm512_fmadd_ps(x, _mm512_set1_ps(log2e), _mm512_set1_ps(shifter));
    const __m512 k = _mm512_sub_ps(t, _mm512_set1_ps(shifter));
    __m512 r = _mm512_fnmadd_ps(k, _mm512_set1_ps(ln2_hi), x);
    r = _mm512_fnmadd_ps(k, _mm512_set1_ps(ln2_lo), r);
    const __m512 r2 = _mm512_mul_ps(r, r);
    const __m512 q01 = _mm512_fmadd_ps(_mm512_set1_ps(c1), r, _mm512_set1_ps(c0));
    const __m512 q23 = _mm512_fmadd_ps(_mm512_set1_ps(c3), r, _mm512_set1_ps(c2));
    const __m512 q45 = _mm512_fmadd_ps(_mm512_set1_ps(c5), r, _mm512_set1_ps(c4));
    const __m512 q = _mm512_fmadd_ps(_mm512_fmadd_ps(q45, r2, q23), r2, q01);
    const __m512 p = _mm512_fmadd_ps(q, r2, _mm512_add_ps(r, _mm512_set1_ps(1.f)));
    const __m512i scale =
        _mm512_maskz_slli_epi32(all, _mm512_add_epi32(_mm512_castps_si512(t), _mm512_set1_epi32(127)), 23);
    return _mm512_mul_ps(p, _mm512_castsi512_ps(scale));
}

__attribute__((always_inline, target("avx2,fma"))) inline __m256 exp_float_avx2(__m256 x)
{
    using namespace exp_float_constants;
    x = _mm256_min_ps(_mm256_set1_ps(high), _mm256_max_ps(_mm256_set1_ps(low), x)); // NaN stays NaN

    const __m256 t = _mm256_fmadd_ps(x, _mm256_set1_ps(log2e), _mm256_set1_ps(shifter));
    const __m256 k = _mm256_sub_ps(t, _mm256_set1_ps(shifter));
    __m256 r = _mm256_fnmadd_ps(k, _mm256_set1_ps(ln2_hi), x);
    r = _mm256_fnmadd_ps(k, _mm256_set1_ps(ln2_lo), r);
    const __m256 r2 = _mm256_mul_ps(r, r);
    const __m256 q01 = _mm256_fmadd_ps(_mm256_set1_ps(c1), r, _mm256_set1_ps(c0));
    const __m256 q23 = _mm256_fmadd_ps(_mm256_set1_ps(c3), r, _mm256_set1_ps(c2));
    const __m256 q45 = _mm256_fmadd_ps(_mm256_set1_ps(c5), r, _mm256_set1_ps(c4));
    const __m256 q = _mm256_fmadd_ps(_mm256_fmadd_ps(q45, r2, q23), r2, q01);
    const __m256 p = _mm256_fmadd_ps(q, r2, _mm256_add_ps(r, _mm256_set1_ps(1.f)));
    const __m256i scale = _mm256_slli_epi32(_mm256_add_epi32(_mm256_castps_si256(t), _mm256_set1_epi32(127)), 23);
    return _mm256_mul_ps(p, _mm256_castsi256_ps(scale));
}

} // namespace nn

#endif
