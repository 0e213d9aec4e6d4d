// Smooth activations: Sigmoid, Swish, TanH, Mish, Softplus, GELU and Erf. Grouped in one
// file pair because each is a one-line formula; all use the exact float32 functions.
#pragma once

#include "nn/layer.h"

namespace nn {

// 1 / (1 + exp(-x)), the argument clamped to +-88.376 where exp() of a float overflows.
class Sigmoid : public Layer
{
public:
    bool works_in_place() const override { return true; }
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;
};

// x / (1 + exp(-x)) (PyTorch SiLU).
class Swish : public Layer
{
public:
    bool works_in_place() const override { return true; }
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;
};

class TanH : public Layer
{
public:
    bool works_in_place() const override { return true; }
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;
};

// x * tanh(softplus(x)).
class Mish : public Layer
{
public:
    bool works_in_place() const override { return true; }
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;
};

// ln(1 + exp(x)).
class Softplus : public Layer
{
public:
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;
};

// Key 0 fast_gelu: 0 = exact 0.5 x erfc(-x / sqrt 2), 1 = the tanh approximation.
class GELU : public Layer
{
public:
    Status load_param(const ParamDict& pd) override;
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;

private:
    int fast_gelu = 0;
};

class Erf : public Layer
{
public:
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;
};

} // namespace nn
