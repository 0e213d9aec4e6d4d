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

// exp(x) in float within about 1.5 ulp of the exact value: x = k ln2 + r, exp(r) by a degree-7
// polynomial, 2^k put into the exponent bits. Twice the lanes of exp_core per vector, for Swish
// and Sigmoid whose exp dominates whole networks; the ulp are far below what a network's output
// can show. Below -87 the argument is clamped (a result near 1e-38 instead of smaller); from
// 88.38 on the result is +inf (the float range ends at 88.72). The upper clamp is chosen so:
// compilers evaluate a clamped branch with its constant folded in, and x / (1 + exp(88)) would
// make subnormal numbers in every lane, which the CPU handles a hundred times slower.
__attribute__((always_inline)) inline float exp_float(float x)
{
    x = x < -87.f ? -87.f : x;
    x = x > 89.f ? 89.f : x;
    constexpr float shifter = 12582912.f; // 1.5 * 2^23
    const float t = x * 1.44269504088896341f + shifter;
    const float k = t - shifter;
    const float r = (x - k * 0.693359375f) - k * -2.12194440e-4f;
    float p = 1.9875691500e-4f;
    p = p * r + 1.3981999507e-3f;
    p = p * r + 8.3334519073e-3f;
    p = p * r + 4.1665795894e-2f;
    p = p * r + 1.6666665459e-1f;
    p = p * r + 5.0000001201e-1f;
    p = p * r * r + r + 1.f;
    int32_t t_bits, shifter_bits;
    std::memcpy(&t_bits, &t, sizeof t_bits);
    std::memcpy(&shifter_bits, &shifter, sizeof shifter_bits);
    const int32_t scale_bits = (t_bits - shifter_bits + 127) << 23;
    float scale;
    std::memcpy(&scale, &scale_bits, sizeof scale);
    return p * scale;
}

} // namespace nn
