// Fused activations: one branch per type outside the loop, so the hot loops stay simple.
// The selects of the piecewise loops vectorise only when the compiler may assume that float
// operations do not trap; the runtime never enables floating-point traps.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-trapping-math")
#endif
#include "nn/ops/activation.h"

#include "nn/ops/cpu_dispatch.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace nn {

namespace {

// exp() of a float overflows beyond this; the format clamps the sigmoid's argument here.
constexpr float sigmoid_limit = 88.3762626647949f;

inline float relu(float v)
{
    // Written so that a NaN becomes 0, as the format's ReLU does.
    return v > 0.f ? v : 0.f;
}

// A NaN fails the comparison and stays NaN through the product, unlike in relu().
inline float leaky(float v, float slope)
{
    return v > 0.f ? v : v * slope;
}

// A NaN fails both comparisons and passes through unchanged. The upper bound is applied last, so
// it wins if the bounds are crossed.
inline float clip(float v, float lo, float hi)
{
    if (v < lo)
        v = lo;
    if (v > hi)
        v = hi;
    return v;
}

inline float sigmoid(float v)
{
    // Keeps exp(-v) finite for very negative inputs.
    v = std::min(std::max(v, -sigmoid_limit), sigmoid_limit);
    return 1.f / (1.f + std::exp(-v));
}

// For large v, exp() overflows to infinity, but tanh() turns that into 1, so the result is still
// v.
inline float mish(float v)
{
    return v * std::tanh(std::log1p(std::exp(v)));
}

inline float hard_swish(float v, float alpha, float beta)
{
    // The limits are where v * alpha + beta reaches 0 and 1, which joins the three pieces without
    // a jump. With alpha 0.2 and beta 0.5 they are -2.5 and 2.5, and v = 1 gives 0.7. Alpha must
    // not be 0; load_activation() refuses that.
    const float lower = -beta / alpha;
    const float upper = lower + 1.f / alpha;
    if (v < lower)
        return 0.f;
    if (v > upper)
        return v;
    return v * (v * alpha + beta);
}

// The piecewise loops compiled per instruction set: a convolution's output goes through them
// whole, and the baseline build's loops would handle four values a step.
NN_ALWAYS_INLINE void relu_loop_body(float* data, size_t count)
{
    for (size_t i = 0; i < count; i++)
        data[i] = relu(data[i]);
}

NN_MULTIVERSION(void, relu_loop, (float* data, size_t count), (data, count))

NN_ALWAYS_INLINE void leaky_loop_body(float* data, size_t count, float slope)
{
    for (size_t i = 0; i < count; i++)
        data[i] = leaky(data[i], slope);
}

NN_MULTIVERSION(void, leaky_loop, (float* data, size_t count, float slope), (data, count, slope))

NN_ALWAYS_INLINE void clip_loop_body(float* data, size_t count, float lo, float hi)
{
    for (size_t i = 0; i < count; i++)
        data[i] = clip(data[i], lo, hi);
}

NN_MULTIVERSION(void, clip_loop, (float* data, size_t count, float lo, float hi), (data, count, lo, hi))

} // namespace

float Activation::apply(float v) const
{
    switch (type) {
    case ReLU:
        return relu(v);
    case LeakyReLU:
        return leaky(v, a);
    case Clip:
        return clip(v, a, b);
    case Sigmoid:
        return sigmoid(v);
    case Mish:
        return mish(v);
    case HardSwish:
        return hard_swish(v, a, b);
    // None and unknown types leave the value as it is, matching the buffer version below.
    default:
        return v;
    }
}

void Activation::apply(float* data, size_t count) const
{
    switch (type) {
    case None:
        return;
    case ReLU:
        relu_loop(data, count);
        return;
    case LeakyReLU:
        leaky_loop(data, count, a);
        return;
    case Clip:
        clip_loop(data, count, a, b);
        return;
    case Sigmoid:
        for (size_t i = 0; i < count; i++)
            data[i] = sigmoid(data[i]);
        return;
    case Mish:
        for (size_t i = 0; i < count; i++)
            data[i] = mish(data[i]);
        return;
    case HardSwish:
        for (size_t i = 0; i < count; i++)
            data[i] = hard_swish(data[i], a, b);
        return;
    default:
        return;
    }
}

void Activation::apply(Mat& m) const
{
    if (type == None || m.empty())
        return;
    // Up to two dimensions the values are contiguous and one pass covers them. Beyond that each
    // channel gets its own pass: with 9 values per channel cstep is 12, and the 3 floats of
    // padding are skipped.
    if (m.dims <= 2) {
        apply(m.data(), m.total());
        return;
    }
    for (int q = 0; q < m.c; q++)
        apply(m.channel(q), m.plane_size());
}

Status load_activation(const ParamDict& pd, Activation& act)
{
    act = Activation();
    // A missing key 9 means no activation. The type is stored before it is checked, so `act` must
    // not be used when an error is returned.
    act.type = pd.get(9, 0);
    const std::vector<float> params = pd.get_floats(10);

    size_t needed = 0;
    switch (act.type) {
    case Activation::None:
    case Activation::ReLU:
    case Activation::Sigmoid:
    case Activation::Mish:
        needed = 0;
        break;
    case Activation::LeakyReLU:
        needed = 1;
        break;
    case Activation::Clip:
    case Activation::HardSwish:
        needed = 2;
        break;
    default:
        return Status::error("unsupported fused activation type 9=" + std::to_string(act.type) +
                             " (supported: 0 to 6)");
    }
    // Only too few values are an error; extra ones are ignored. For a clip, key 10 holding 0 and 6
    // gives a = 0 and b = 6.
    if (params.size() < needed)
        return Status::error("fused activation 9=" + std::to_string(act.type) + " needs " + std::to_string(needed) +
                             " value(s) in key 10, found " + std::to_string(params.size()));
    if (needed >= 1)
        act.a = params[0];
    if (needed >= 2)
        act.b = params[1];
    // hard_swish() divides by alpha.
    if (act.type == Activation::HardSwish && act.a == 0.f)
        return Status::error("fused hard-swish activation with alpha 0 in key 10");
    return Status::ok();
}

} // namespace nn
