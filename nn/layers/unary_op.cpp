// UnaryOp: the op is chosen once per forward, so each loop runs one inlined function.
#include "nn/layers/unary_op.h"

#include "nn/layers/elementwise.h"

#include <cmath>

namespace nn {

// Applies one math function to every element of a tensor. Loading stores the op number and rejects
// values outside the enum, so forward can switch on it directly. Each op's case hands map_elements
// a lambda of its own type and returns the resulting status unchanged. The numbers come from the
// model's parameters, so the enum order is part of the format: a new op goes just before OpCount
// and needs its own case in the switch.
Status UnaryOp::load_param(const ParamDict& pd)
{
    // A missing key 0 selects op 0, Abs.
    op_type = pd.get(0, 0);
    // The reference leaves data unchanged for unknown ops; a model relying on that is broken.
    if (op_type < 0 || op_type >= OpCount)
        return Status::error("op_type (key 0) must be 0.." + std::to_string(OpCount - 1) + ", got " +
                             std::to_string(op_type));
    return Status::ok();
}

Status UnaryOp::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    const Mat& in = bottoms[0];
    Mat& out = tops[0];
    switch (op_type) {
    case Abs:
        return map_elements(in, out, opt, [](float x) { return std::fabs(x); });
    case Neg:
        return map_elements(in, out, opt, [](float x) { return -x; });
    case Floor:
        return map_elements(in, out, opt, [](float x) { return std::floor(x); });
    case Ceil:
        return map_elements(in, out, opt, [](float x) { return std::ceil(x); });
    case Square:
        return map_elements(in, out, opt, [](float x) { return x * x; });
    case Sqrt:
        return map_elements(in, out, opt, [](float x) { return std::sqrt(x); });
    // Positive zero gives infinity and negative input NaN; no case here checks its domain, so such
    // values go on into the output.
    case Rsqrt:
        return map_elements(in, out, opt, [](float x) { return 1.f / std::sqrt(x); });
    case Exp:
        return map_elements(in, out, opt, [](float x) { return std::exp(x); });
    case Log:
        return map_elements(in, out, opt, [](float x) { return std::log(x); });
    case Sin:
        return map_elements(in, out, opt, [](float x) { return std::sin(x); });
    case Cos:
        return map_elements(in, out, opt, [](float x) { return std::cos(x); });
    case Tan:
        return map_elements(in, out, opt, [](float x) { return std::tan(x); });
    case Asin:
        return map_elements(in, out, opt, [](float x) { return std::asin(x); });
    case Acos:
        return map_elements(in, out, opt, [](float x) { return std::acos(x); });
    case Atan:
        return map_elements(in, out, opt, [](float x) { return std::atan(x); });
    case Reciprocal:
        return map_elements(in, out, opt, [](float x) { return 1.f / x; });
    case Tanh:
        return map_elements(in, out, opt, [](float x) { return std::tanh(x); });
    case Log10:
        return map_elements(in, out, opt, [](float x) { return std::log10(x); });
    // For example 2.5 becomes 2 and 3.5 becomes 4, while std::round would turn 2.5 into 3.
    case Round:
        // nearbyint rounds half to even in the default rounding mode.
        return map_elements(in, out, opt, [](float x) { return std::nearbyint(x); });
    case Trunc:
        return map_elements(in, out, opt, [](float x) { return std::trunc(x); });
    // NaN fails both comparisons and so yields 0, as do both zeros.
    case Sign:
        return map_elements(in, out, opt, [](float x) { return x > 0.f ? 1.f : (x < 0.f ? -1.f : 0.f); });
    // Keeps the digits that exp(x) - 1 loses for small x: at x = 1e-9 a float exp rounds to 1 and
    // the difference would be 0.
    case Expm1:
        return map_elements(in, out, opt, [](float x) { return std::expm1(x); });
    case Sinh:
        return map_elements(in, out, opt, [](float x) { return std::sinh(x); });
    case Asinh:
        return map_elements(in, out, opt, [](float x) { return std::asinh(x); });
    case Cosh:
        return map_elements(in, out, opt, [](float x) { return std::cosh(x); });
    case Acosh:
        return map_elements(in, out, opt, [](float x) { return std::acosh(x); });
    case Atanh:
        return map_elements(in, out, opt, [](float x) { return std::atanh(x); });
    case Log1p:
        return map_elements(in, out, opt, [](float x) { return std::log1p(x); });
    // Reached only when forward runs after a failed load_param, which stores op_type before
    // checking it.
    default:
        return Status::error("unsupported op_type " + std::to_string(op_type));
    }
}

} // namespace nn
