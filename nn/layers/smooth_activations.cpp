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
// set so the exp-based formulas run vectorised.
NN_ALWAYS_INLINE void sigmoid_kernel_body(const float* src, float* dst, size_t n)
{
#pragma omp simd
    for (size_t i = 0; i < n; i++) {
        float x = src[i];
        x = x < -sigmoid_limit ? -sigmoid_limit : x;
        x = x > sigmoid_limit ? sigmoid_limit : x;
        dst[i] = 1.f / (1.f + exp_float(-x));
    }
}

NN_MULTIVERSION(void, sigmoid_kernel, (const float* src, float* dst, size_t n), (src, dst, n))

NN_ALWAYS_INLINE void swish_kernel_body(const float* src, float* dst, size_t n)
{
#pragma omp simd
    for (size_t i = 0; i < n; i++)
        dst[i] = src[i] / (1.f + exp_float(-src[i]));
}

NN_MULTIVERSION(void, swish_kernel, (const float* src, float* dst, size_t n), (src, dst, n))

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
