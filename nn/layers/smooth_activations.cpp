// Smooth activations; each forward is one map over the tensor with its formula inlined.
// The clamps and selects of these loops vectorise only when the compiler may assume that
// float operations do not trap; the runtime never enables floating-point traps.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-trapping-math")
#endif
#include "nn/layers/smooth_activations.h"

#include "nn/layers/elementwise.h"
#include "nn/layers/vector_math.h"
#include "nn/ops/cpu_dispatch.h"

#include <algorithm>
#include <cmath>

namespace nn {

namespace {

// exp() of a float overflows beyond this; the format clamps the sigmoid's argument here.
constexpr float sigmoid_limit = 88.3762626647949f;

// Steps per value of the exp-based kernels, for the thread count (see thread_count_for).
constexpr double exp_cost = 32.0;

// ln(1 + e^x) without overflow: for large x the result is x to float precision.
inline float softplus(float x)
{
    return x > 20.f ? x : std::log1p(std::exp(x));
}

// Array kernels for the activations that dominate whole networks; compiled per instruction
// set so the exp-based formulas run vectorised. Swish and Sigmoid have hand-written AVX-512 and
// AVX2 loops (see exp_float_avx512); the plain loops are the compiler's.
NN_ALWAYS_INLINE void sigmoid_plain_body(const float* src, float* dst, size_t n)
{
#pragma omp simd
    for (size_t i = 0; i < n; i++) {
        float x = src[i];
        x = x < -sigmoid_limit ? -sigmoid_limit : x;
        x = x > sigmoid_limit ? sigmoid_limit : x;
        dst[i] = 1.f / (1.f + exp_float(-x));
    }
}

// Multiplying by the reciprocal rather than dividing leaves the compiler one division per
// vector; the quotient form makes it divide once more for the lanes it knows are clamped.
NN_ALWAYS_INLINE void swish_plain_body(const float* src, float* dst, size_t n)
{
#pragma omp simd
    for (size_t i = 0; i < n; i++)
        dst[i] = src[i] * (1.f / (1.f + exp_float(-src[i])));
}

__attribute__((flatten)) void sigmoid_plain(const float* src, float* dst, size_t n)
{
    sigmoid_plain_body(src, dst, n);
}

__attribute__((flatten)) void swish_plain(const float* src, float* dst, size_t n)
{
    swish_plain_body(src, dst, n);
}

#if defined(NN_EXP_FLOAT_VECTORS)

// Several vectors per step so that the long exp chains of neighbouring vectors overlap (the
// processor's own reordering overlaps too few of them); the last partial vector is loaded and
// stored under a mask.
constexpr size_t step_vectors = 4;

// The formula of one vector, as function objects rather than lambdas: a lambda's body is a
// function of its own, which clang (unlike gcc) does not compile for the enclosing function's
// instruction set.
struct SigmoidAvx512
{
    __m512 limit;
    __m512 one;
    NN_TARGET_AVX512 __m512 operator()(__m512 x) const
    {
        constexpr __mmask16 all = 0xFFFF; // see exp_float_avx512
        // NaN stays NaN: with the bound first, min and max return x when it is NaN.
        x = _mm512_maskz_min_ps(all, limit, _mm512_maskz_max_ps(all, _mm512_sub_ps(_mm512_setzero_ps(), limit), x));
        return _mm512_div_ps(one, _mm512_add_ps(one, exp_float_avx512(_mm512_sub_ps(_mm512_setzero_ps(), x))));
    }
};

struct SwishAvx512
{
    __m512 one;
    NN_TARGET_AVX512 __m512 operator()(__m512 x) const
    {
        return _mm512_div_ps(x, _mm512_add_ps(one, exp_float_avx512(_mm512_sub_ps(_mm512_setzero_ps(), x))));
    }
};

// One formula over an array, `step_vectors` vectors at a time, the last partial vector under a
// mask.
template <class Formula>
NN_TARGET_AVX512 void map_avx512(const Formula& one_vector, const float* src, float* dst, size_t n)
{
    size_t i = 0;
    for (; i + 16 * step_vectors <= n; i += 16 * step_vectors) {
        __m512 v[step_vectors];
        for (size_t j = 0; j < step_vectors; j++)
            v[j] = one_vector(_mm512_loadu_ps(src + i + 16 * j));
        for (size_t j = 0; j < step_vectors; j++)
            _mm512_storeu_ps(dst + i + 16 * j, v[j]);
    }
    for (; i < n; i += 16) {
        const __mmask16 mask = n - i >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << (n - i)) - 1);
        _mm512_mask_storeu_ps(dst + i, mask, one_vector(_mm512_maskz_loadu_ps(mask, src + i)));
    }
}

NN_TARGET_AVX512 void sigmoid_avx512(const float* src, float* dst, size_t n)
{
    map_avx512(SigmoidAvx512{_mm512_set1_ps(sigmoid_limit), _mm512_set1_ps(1.f)}, src, dst, n);
}

NN_TARGET_AVX512 void swish_avx512(const float* src, float* dst, size_t n)
{
    map_avx512(SwishAvx512{_mm512_set1_ps(1.f)}, src, dst, n);
}

// Lanes of the last partial AVX2 vector: all bits set for the `count` first.
NN_TARGET_AVX2 __m256i avx2_tail_mask(size_t count)
{
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(int(count)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

struct SigmoidAvx2
{
    __m256 limit;
    __m256 one;
    NN_TARGET_AVX2 __m256 operator()(__m256 x) const
    {
        x = _mm256_min_ps(limit, _mm256_max_ps(_mm256_sub_ps(_mm256_setzero_ps(), limit), x)); // NaN stays NaN
        return _mm256_div_ps(one, _mm256_add_ps(one, exp_float_avx2(_mm256_sub_ps(_mm256_setzero_ps(), x))));
    }
};

struct SwishAvx2
{
    __m256 one;
    NN_TARGET_AVX2 __m256 operator()(__m256 x) const
    {
        return _mm256_div_ps(x, _mm256_add_ps(one, exp_float_avx2(_mm256_sub_ps(_mm256_setzero_ps(), x))));
    }
};

template <class Formula> NN_TARGET_AVX2 void map_avx2(const Formula& one_vector, const float* src, float* dst, size_t n)
{
    size_t i = 0;
    for (; i + 8 * step_vectors <= n; i += 8 * step_vectors) {
        __m256 v[step_vectors];
        for (size_t j = 0; j < step_vectors; j++)
            v[j] = one_vector(_mm256_loadu_ps(src + i + 8 * j));
        for (size_t j = 0; j < step_vectors; j++)
            _mm256_storeu_ps(dst + i + 8 * j, v[j]);
    }
    for (; i < n; i += 8) {
        const __m256i mask = avx2_tail_mask(n - i);
        _mm256_maskstore_ps(dst + i, mask, one_vector(_mm256_maskload_ps(src + i, mask)));
    }
}

NN_TARGET_AVX2 void sigmoid_avx2(const float* src, float* dst, size_t n)
{
    map_avx2(SigmoidAvx2{_mm256_set1_ps(sigmoid_limit), _mm256_set1_ps(1.f)}, src, dst, n);
}

NN_TARGET_AVX2 void swish_avx2(const float* src, float* dst, size_t n)
{
    map_avx2(SwishAvx2{_mm256_set1_ps(1.f)}, src, dst, n);
}

void sigmoid_kernel(const float* src, float* dst, size_t n)
{
    switch (ops::active_isa()) {
    case ops::Isa::avx512:
        return sigmoid_avx512(src, dst, n);
    case ops::Isa::avx2:
        return sigmoid_avx2(src, dst, n);
    default:
        return sigmoid_plain(src, dst, n);
    }
}

void swish_kernel(const float* src, float* dst, size_t n)
{
    switch (ops::active_isa()) {
    case ops::Isa::avx512:
        return swish_avx512(src, dst, n);
    case ops::Isa::avx2:
        return swish_avx2(src, dst, n);
    default:
        return swish_plain(src, dst, n);
    }
}

#else

void sigmoid_kernel(const float* src, float* dst, size_t n)
{
    sigmoid_plain(src, dst, n);
}

void swish_kernel(const float* src, float* dst, size_t n)
{
    swish_plain(src, dst, n);
}

#endif

NN_ALWAYS_INLINE void tanh_kernel_body(const float* src, float* dst, size_t n)
{
#pragma omp simd
    for (size_t i = 0; i < n; i++)
        dst[i] = tanh_exact(src[i]);
}

NN_MULTIVERSION(void, tanh_kernel, (const float* src, float* dst, size_t n), (src, dst, n))

NN_ALWAYS_INLINE void mish_kernel_body(const float* src, float* dst, size_t n)
{
#pragma omp simd
    for (size_t i = 0; i < n; i++)
        dst[i] = mish_exact(src[i]);
}

NN_MULTIVERSION(void, mish_kernel, (const float* src, float* dst, size_t n), (src, dst, n))

NN_ALWAYS_INLINE void fast_gelu_kernel_body(const float* src, float* dst, size_t n)
{
#pragma omp simd
    for (size_t i = 0; i < n; i++) {
        const float x = src[i];
        dst[i] = 0.5f * x * (1.f + tanh_exact(0.79788452f * (x + 0.044715f * x * x * x)));
    }
}

NN_MULTIVERSION(void, fast_gelu_kernel, (const float* src, float* dst, size_t n), (src, dst, n))

} // namespace

Status Sigmoid::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    return map_arrays(bottoms[0], tops[0], opt, sigmoid_kernel, exp_cost);
}

Status Swish::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    return map_arrays(bottoms[0], tops[0], opt, swish_kernel, exp_cost);
}

Status TanH::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    return map_arrays(bottoms[0], tops[0], opt, tanh_kernel, exp_cost);
}

Status Mish::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    return map_arrays(bottoms[0], tops[0], opt, mish_kernel, exp_cost);
}

Status Softplus::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    return map_elements(bottoms[0], tops[0], opt, [](float x) { return softplus(x); });
}

Status GELU::load_param(const ParamDict& pd)
{
    fast_gelu = pd.get(0, 0);
    if (fast_gelu != 0 && fast_gelu != 1)
        return Status::error("fast_gelu (key 0) must be 0 or 1, got " + std::to_string(fast_gelu));
    return Status::ok();
}

Status GELU::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    if (fast_gelu)
        return map_arrays(bottoms[0], tops[0], opt, fast_gelu_kernel, exp_cost);
    return map_elements(bottoms[0], tops[0], opt,
                        [](float x) { return 0.5f * x * std::erfc(-x * 0.70710678118654752f); });
}

Status Erf::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    return map_elements(bottoms[0], tops[0], opt, [](float x) { return std::erf(x); });
}

} // namespace nn
