// The common cases (none, ReLU, clip) get their own vector loops; the rest go through the
// shared activation code.
#include "nn/ops/bias_activation.h"

#include "nn/ops/cpu_dispatch.h"

namespace nn::ops {

namespace {

NN_ALWAYS_INLINE void add_bias_body(float* data, size_t count, float bias)
{
    // Adds in place; a zero count leaves the data alone.
    for (size_t i = 0; i < count; i++)
        data[i] += bias;
}

NN_MULTIVERSION(void, add_bias, (float* data, size_t count, float bias), (data, count, bias))

NN_ALWAYS_INLINE void add_bias_relu_body(float* data, size_t count, float bias)
{
    for (size_t i = 0; i < count; i++) {
        const float v = data[i] + bias;
        // A NaN sum fails the comparison and so comes out as 0, unlike in the clip loop below.
        data[i] = v > 0.f ? v : 0.f;
    }
}

NN_MULTIVERSION(void, add_bias_relu, (float* data, size_t count, float bias), (data, count, bias))

NN_ALWAYS_INLINE void add_bias_clip_body(float* data, size_t count, float bias, float low, float high)
{
    for (size_t i = 0; i < count; i++) {
        float v = data[i] + bias;
        // Low is tested before high, so high wins if the two ever cross. A NaN fails both tests
        // and passes through. With limits 0 and 6, data 5 and bias 2 give 7, stored as 6.
        v = v < low ? low : v;
        v = v > high ? high : v;
        data[i] = v;
    }
}

NN_MULTIVERSION(void, add_bias_clip, (float* data, size_t count, float bias, float low, float high),
                (data, count, bias, low, high))

} // namespace

void bias_activation(float* data, size_t count, float bias, const Activation& act)
{
    switch (act.type) {
    case Activation::None:
        // With no activation a zero bias leaves nothing to do. The ReLU and clip cases have no
        // such shortcut because they must still clamp.
        if (bias != 0.f)
            add_bias(data, count, bias);
        return;
    case Activation::ReLU:
        add_bias_relu(data, count, bias);
        return;
    case Activation::Clip:
        add_bias_clip(data, count, bias, act.a, act.b);
        return;
    default:
        // The activation acts on the biased sum, so the bias needs its own pass first.
        if (bias != 0.f)
            add_bias(data, count, bias);
        act.apply(data, count);
        return;
    }
}

} // namespace nn::ops
