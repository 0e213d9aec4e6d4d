// Piecewise activations; each forward is one map over the tensor with its formula inlined.
// The clamps and selects of these loops vectorise only when the compiler may assume that
// float operations do not trap; the runtime never enables floating-point traps.
// No product and sum here is fused into one rounding: the loops compiled for AVX2 and AVX-512
// must give the baseline build's values bit for bit.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-trapping-math", "fp-contract=off")
#endif
#if defined(__clang__)
#pragma clang fp contract(off)
#endif
#include "nn/layers/piecewise_activations.h"

#include "nn/layers/elementwise.h"
#include "nn/layers/vector_math.h"
#include "nn/ops/cpu_dispatch.h"

#include <cmath>

namespace nn {

// Each activation works in two stages: load_param stores its constants from the parameter
// dictionary, then forward copies them into locals and hands map_elements a lambda applied to each
// element. The lambdas capture those locals by value, so the element loop does not go through the
// layer object. forward leaves the members unchanged. HardSigmoid and HardSwish share one loader,
// which rejects constants their bound computation could not use.
Status ReLU::load_param(const ParamDict& pd)
{
    slope = pd.get(0, 0.f);
    return Status::ok();
}

Status ReLU::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    const float s = slope;
    // With slope 0 the constant is selected instead of multiplying: x * 0 would give -0 for
    // negative x and NaN for minus infinity, while this path gives plain 0.
    if (s == 0.f)
        return map_elements(bottoms[0], tops[0], opt, [](float x) { return x < 0.f ? 0.f : x; });
    return map_elements(bottoms[0], tops[0], opt, [s](float x) { return x < 0.f ? x * s : x; });
}

Status Clip::load_param(const ParamDict& pd)
{
    min = pd.get(0, -FLT_MAX);
    max = pd.get(1, FLT_MAX);
    // A NaN bound makes both comparisons in forward false, so that side of the clamp would
    // silently do nothing.
    if (std::isnan(min) || std::isnan(max))
        return Status::error("clip bounds (keys 0 and 1) must be numbers");
    return Status::ok();
}

Status Clip::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    const float lo = min;
    const float hi = max;
    return map_elements(bottoms[0], tops[0], opt, [lo, hi](float x) {
        // The lower bound is applied first, so if min exceeds max the result is max for any
        // numeric x. A NaN input fails both comparisons and passes through.
        x = x < lo ? lo : x;
        return x > hi ? hi : x;
    });
}

Status ELU::load_param(const ParamDict& pd)
{
    alpha = pd.get(0, 0.1f);
    return Status::ok();
}

Status ELU::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    const float a = alpha;
    return map_elements(bottoms[0], tops[0], opt, [a](float x) {
        // The exponential is computed for positive x too and then dropped, which leaves a plain
        // select instead of a branch around the call.
        const float y = a * expm1_exact(x);
        return x < 0.f ? y : x;
    });
}

Status SELU::load_param(const ParamDict& pd)
{
    alpha = pd.get(0, 1.67326324f);
    lambda = pd.get(1, 1.050700987f);
    return Status::ok();
}

Status SELU::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    const float a = alpha;
    const float l = lambda;
    return map_elements(bottoms[0], tops[0], opt, [a, l](float x) {
        const float y = l * a * expm1_exact(x);
        return x < 0.f ? y : l * x;
    });
}

Status Threshold::load_param(const ParamDict& pd)
{
    threshold = pd.get(0, 0.f);
    return Status::ok();
}

Status Threshold::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    const float t = threshold;
    // The comparison is strict, so x equal to the threshold gives 0, and so does NaN.
    return map_elements(bottoms[0], tops[0], opt, [t](float x) { return x > t ? 1.f : 0.f; });
}

Status AbsVal::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    return map_elements(bottoms[0], tops[0], opt, [](float x) { return x < 0.f ? -x : x; });
}

namespace {

// alpha = 0 would put both bounds at infinity and divide by zero.
Status load_hard_params(const ParamDict& pd, float& alpha, float& beta)
{
    alpha = pd.get(0, 0.2f);
    beta = pd.get(1, 0.5f);
    // NaN passes the first test because it differs from 0; isfinite is what catches it.
    if (!(alpha != 0.f) || !std::isfinite(alpha) || !std::isfinite(beta))
        return Status::error("alpha (key 0) must be a non-zero number and beta (key 1) a number");
    return Status::ok();
}

// The hard activations' loops, compiled per instruction set: HardSwish was a sixth of
// mobilenet_v3's time with the baseline build's four values a step. The loops may run in place
// (src == dst): the compiler's overlap check lets equal arrays through to the vector loop.
NN_ALWAYS_INLINE float hard_sigmoid_value(float x, float a, float b, float lower, float upper)
{
    float y = x * a + b;
    y = x < lower ? 0.f : y;
    return x > upper ? 1.f : y;
}

NN_ALWAYS_INLINE float hard_swish_value(float x, float a, float b, float lower, float upper)
{
    float y = x * (x * a + b);
    y = x < lower ? 0.f : y;
    return x > upper ? x : y;
}

struct HardBounds
{
    float a, b, lower, upper;
};

NN_ALWAYS_INLINE void hard_sigmoid_loop_body(const float* src, float* dst, size_t count, HardBounds k)
{
    for (size_t i = 0; i < count; i++)
        dst[i] = hard_sigmoid_value(src[i], k.a, k.b, k.lower, k.upper);
}

NN_MULTIVERSION(void, hard_sigmoid_loop, (const float* src, float* dst, size_t count, HardBounds k),
                (src, dst, count, k))

NN_ALWAYS_INLINE void hard_swish_loop_body(const float* src, float* dst, size_t count, HardBounds k)
{
    for (size_t i = 0; i < count; i++)
        dst[i] = hard_swish_value(src[i], k.a, k.b, k.lower, k.upper);
}

NN_MULTIVERSION(void, hard_swish_loop, (const float* src, float* dst, size_t count, HardBounds k), (src, dst, count, k))

HardBounds hard_bounds(float a, float b)
{
    const float lower = -b / a;
    return {a, b, lower, lower + 1.f / a};
}

} // namespace

Status HardSigmoid::load_param(const ParamDict& pd)
{
    return load_hard_params(pd, alpha, beta);
}

Status HardSigmoid::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    const HardBounds k = hard_bounds(alpha, beta);
    return map_arrays(bottoms[0], tops[0], opt,
                      [k](const float* src, float* dst, size_t count) { hard_sigmoid_loop(src, dst, count, k); });
}

Status HardSwish::load_param(const ParamDict& pd)
{
    return load_hard_params(pd, alpha, beta);
}

Status HardSwish::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    const HardBounds k = hard_bounds(alpha, beta);
    return map_arrays(bottoms[0], tops[0], opt,
                      [k](const float* src, float* dst, size_t count) { hard_swish_loop(src, dst, count, k); });
}

} // namespace nn
