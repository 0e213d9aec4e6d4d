// Exp, Log and Power: one map each over the tensor.
#include "nn/layers/exp_log_power.h"

#include "nn/layers/elementwise.h"

#include <cmath>

namespace nn {

namespace {

// Base -1 stands for e; any other base must be positive and not 1 (ln(1) = 0 would divide by zero for Log).
Status check_base(float base, bool allow_one)
{
    // Comparing floats exactly works here because -1 is representable without rounding.
    if (base == -1.f)
        return Status::ok();
    // Written as !(base > 0) rather than base <= 0 so that NaN is refused too; isfinite then rules
    // out infinity.
    if (!(base > 0.f) || !std::isfinite(base) || (!allow_one && base == 1.f))
        return Status::error("base (key 0) must be -1 (for e) or a positive number" +
                             std::string(allow_one ? "" : " other than 1"));
    return Status::ok();
}

} // namespace

Status Exp::load_param(const ParamDict& pd)
{
    base = pd.get(0, -1.f);
    scale = pd.get(1, 1.f);
    shift = pd.get(2, 0.f);
    // Base 1 is acceptable here, since 1 to any power is simply 1 and nothing is divided by
    // ln(base).
    return check_base(base, true);
}

Status Exp::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    const float a = scale;
    const float b = shift;
    if (base == -1.f)
        return map_elements(bottoms[0], tops[0], opt, [a, b](float x) { return std::exp(b + a * x); });
    const float bv = base;
    // With base 2, scale 3 and shift 1, an x of 2 gives 2^(1 + 6) = 128.
    return map_elements(bottoms[0], tops[0], opt, [=](float x) { return std::pow(bv, b + a * x); });
}

Status Log::load_param(const ParamDict& pd)
{
    base = pd.get(0, -1.f);
    scale = pd.get(1, 1.f);
    shift = pd.get(2, 0.f);
    return check_base(base, false);
}

Status Log::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    const float a = scale;
    const float b = shift;
    if (base == -1.f)
        return map_elements(bottoms[0], tops[0], opt, [a, b](float x) { return std::log(b + a * x); });
    // Change of base, computed once per run: for base 2 and an argument of 8, ln(8) / ln(2) = 3.
    // load_param has refused base 1, so the logarithm here is not zero.
    const float inv_ln_base = 1.f / std::log(base);
    return map_elements(bottoms[0], tops[0], opt, [=](float x) { return std::log(b + a * x) * inv_ln_base; });
}

Status Power::load_param(const ParamDict& pd)
{
    power = pd.get(0, 1.f);
    scale = pd.get(1, 1.f);
    shift = pd.get(2, 0.f);
    return Status::ok();
}

Status Power::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    const float p = power;
    const float a = scale;
    const float b = shift;
    // With power 2, scale 3 and shift 1, an x of 2 gives 7^2 = 49. A negative sum raised to a
    // fractional power yields NaN, as std::pow defines.
    return map_elements(bottoms[0], tops[0], opt, [=](float x) { return std::pow(b + a * x, p); });
}

} // namespace nn
