// Smooth activations; each forward is one map over the tensor with its formula inlined.
#include "nn/layers/smooth_activations.h"

#include "nn/layers/elementwise.h"

#include <algorithm>
#include <cmath>

namespace nn {

namespace {

// exp() of a float overflows beyond this; the format clamps the sigmoid's argument here.
constexpr float sigmoid_limit = 88.3762626647949f;

// ln(1 + e^x) without overflow: for large x the result is x to float precision.
inline float softplus(float x)
{
    return x > 20.f ? x : std::log1p(std::exp(x));
}

} // namespace

Status Sigmoid::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    return map_elements(bottoms[0], tops[0], opt, [](float x) {
        x = std::min(std::max(x, -sigmoid_limit), sigmoid_limit);
        return 1.f / (1.f + std::exp(-x));
    });
}

Status Swish::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    return map_elements(bottoms[0], tops[0], opt, [](float x) { return x / (1.f + std::exp(-x)); });
}

Status TanH::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    return map_elements(bottoms[0], tops[0], opt, [](float x) { return std::tanh(x); });
}

Status Mish::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    return map_elements(bottoms[0], tops[0], opt, [](float x) {
        // Beyond +-20 the softplus equals x or exp(x) to float precision.
        const float sp = x > 20.f ? x : (x < -20.f ? std::exp(x) : std::log(std::exp(x) + 1.f));
        return x * std::tanh(sp);
    });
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
        return map_elements(bottoms[0], tops[0], opt, [](float x) {
            return 0.5f * x * (1.f + std::tanh(0.79788452f * (x + 0.044715f * x * x * x)));
        });
    return map_elements(bottoms[0], tops[0], opt,
                        [](float x) { return 0.5f * x * std::erfc(-x * 0.70710678118654752f); });
}

Status Erf::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    return map_elements(bottoms[0], tops[0], opt, [](float x) { return std::erf(x); });
}

} // namespace nn
