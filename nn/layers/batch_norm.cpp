// BatchNorm: folds the four stored arrays into one multiply-add per value.
#include "nn/layers/batch_norm.h"

#include "nn/layers/elementwise.h"
#include "nn/layers/tensor_view.h"

#include <cmath>

namespace nn {

Status BatchNorm::load_param(const ParamDict& pd)
{
    channels = pd.get(0, 0);
    eps = pd.get(1, 0.f);
    // The sign is tested first, because a negative count cast to size_t would turn into a huge
    // one.
    if (channels < 1 || size_t(channels) > Mat::max_elements)
        return Status::error("channels (key 0) must be positive, got " + std::to_string(channels));
    // Written as a negation so that NaN, for which eps >= 0 is false, is refused too.
    if (!(eps >= 0.f))
        return Status::error("eps (key 1) must not be negative");
    return Status::ok();
}

Status BatchNorm::load_model(WeightReader& wr)
{
    // Read in the order the file stores them. They are needed only until the loop below has folded
    // them into a_data and b_data.
    Mat slope, mean, var, bias;
    const char* names[4] = {"slope", "mean", "variance", "bias"};
    Mat* arrays[4] = {&slope, &mean, &var, &bias};
    for (int i = 0; i < 4; i++) {
        Status st = wr.read_raw(size_t(channels), *arrays[i]);
        if (!st)
            return st.with_context(names[i]);
    }
    a_data.create(channels);
    b_data.create(channels);
    if (a_data.empty() || b_data.empty())
        return Status::error("cannot allocate the coefficients");
    for (int k = 0; k < channels; k++) {
        float sqrt_var = std::sqrt(var[k] + eps);
        // A zero variance would divide by zero; the format substitutes this small value.
        if (sqrt_var == 0.f)
            sqrt_var = 0.0001f;
        // slope * (x - mean) / sqrt_var + bias, multiplied out so that x appears once. With slope
        // 2, mean 3, variance 4, eps 0 and bias 1, sqrt_var is 2, a is 1 - 2 * 3 / 2 = -2 and b is
        // 1; x = 5 then gives 3 either way.
        a_data[k] = bias[k] - slope[k] * mean[k] / sqrt_var;
        b_data[k] = slope[k] / sqrt_var;
    }
    return Status::ok();
}

Status BatchNorm::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    const Mat& in = bottoms[0];
    if (in.empty())
        return Status::error("empty input");
    // The counts must be equal, as the slice number k indexes both coefficient arrays below.
    if (param_slices(in).count != channels)
        return Status::error("input " + shape_text(in) + " does not have " + std::to_string(channels) + " channels");
    Mat out;
    out.create_like(in);
    if (out.empty())
        return Status::error("cannot allocate the output");
    const float* a = a_data.data();
    const float* b = b_data.data();
    for_each_param_slice(in, out, opt, [a, b](int k, const float* src, float* dst, size_t n) {
        const float bk = b[k];
        const float ak = a[k];
        for (size_t i = 0; i < n; i++)
            dst[i] = bk * src[i] + ak;
    });
    // Reached only on success, so an error leaves tops[0] untouched.
    tops[0] = out;
    return Status::ok();
}

} // namespace nn
