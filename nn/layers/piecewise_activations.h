// Piecewise activations: ReLU (and leaky ReLU), Clip, ELU, SELU, Threshold, AbsVal,
// HardSigmoid and HardSwish. Grouped in one file pair because each is a one-line formula.
#pragma once

#include "nn/layer.h"

#include <cfloat>

namespace nn {

// x < 0 ? x * slope : x (key 0 slope, 0.0).
class ReLU : public Layer
{
public:
    bool works_in_place() const override { return true; }
    Status load_param(const ParamDict& pd) override;
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;

private:
    float slope = 0.f;
};

// Clamp to [min, max] (keys 0 and 1, default the whole float range).
class Clip : public Layer
{
public:
    bool works_in_place() const override { return true; }
    Status load_param(const ParamDict& pd) override;
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;

private:
    float min = -FLT_MAX;
    float max = FLT_MAX;
};

// x < 0 ? alpha * (exp(x) - 1) : x; the format's alpha defaults to 0.1, not PyTorch's 1.0.
class ELU : public Layer
{
public:
    Status load_param(const ParamDict& pd) override;
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;

private:
    float alpha = 0.1f;
};

// lambda * (x < 0 ? alpha * (exp(x) - 1) : x) with the self-normalising constants by default.
class SELU : public Layer
{
public:
    Status load_param(const ParamDict& pd) override;
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;

private:
    float alpha = 1.67326324f;
    float lambda = 1.050700987f;
};

// x > threshold ? 1 : 0.
class Threshold : public Layer
{
public:
    Status load_param(const ParamDict& pd) override;
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;

private:
    float threshold = 0.f;
};

class AbsVal : public Layer
{
public:
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;
};

// 0 below -beta/alpha, 1 above it plus 1/alpha, alpha * x + beta between.
class HardSigmoid : public Layer
{
public:
    bool works_in_place() const override { return true; }
    Status load_param(const ParamDict& pd) override;
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;

private:
    float alpha = 0.2f;
    float beta = 0.5f;
};

// Same bounds as HardSigmoid; x * (alpha * x + beta) between, x above.
class HardSwish : public Layer
{
public:
    bool works_in_place() const override { return true; }
    Status load_param(const ParamDict& pd) override;
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;

private:
    float alpha = 0.2f;
    float beta = 0.5f;
};

} // namespace nn
