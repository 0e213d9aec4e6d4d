// The Caffe-style power family: Exp, Log and Power, each of the form f(shift + scale * x).
#pragma once

#include "nn/layer.h"

namespace nn {

// base^(shift + scale * x); base -1 (the default) means e.
class Exp : public Layer
{
public:
    Status load_param(const ParamDict& pd) override;
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;

private:
    float base = -1.f;
    float scale = 1.f;
    float shift = 0.f;
};

// ln(shift + scale * x) / ln(base); base -1 (the default) means e.
class Log : public Layer
{
public:
    Status load_param(const ParamDict& pd) override;
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;

private:
    float base = -1.f;
    float scale = 1.f;
    float shift = 0.f;
};

// (shift + scale * x)^power.
class Power : public Layer
{
public:
    Status load_param(const ParamDict& pd) override;
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;

private:
    float power = 1.f;
    float scale = 1.f;
    float shift = 0.f;
};

} // namespace nn
