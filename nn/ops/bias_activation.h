// Adds a bias to a run of outputs and applies the fused activation, the last step of every
// convolution-like kernel.
#pragma once

#include "nn/ops/activation.h"

#include <cstddef>

namespace nn::ops {

// data[i] = act(data[i] + bias) for i < count.
void bias_activation(float* data, size_t count, float bias, const Activation& act);

} // namespace nn::ops
