// PReLU with per-channel or shared slopes (raw float32 array in the weights file).
// The clamps and selects of these loops vectorise only when the compiler may assume that
// float operations do not trap; the runtime never enables floating-point traps.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-trapping-math")
#endif
#include "nn/layers/prelu.h"

#include "nn/layers/elementwise.h"
#include "nn/layers/tensor_view.h"

namespace nn {

Status PReLU::load_param(const ParamDict& pd)
{
    num_slope = pd.get(0, 0);
    if (num_slope < 1 || size_t(num_slope) > Mat::max_elements)
        return Status::error("num_slope (key 0) must be at least 1, got " + std::to_string(num_slope));
    return Status::ok();
}

Status PReLU::load_model(WeightReader& wr)
{
    return wr.read_raw(size_t(num_slope), slope_data);
}

Status PReLU::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    const Mat& in = bottoms[0];
    if (in.empty())
        return Status::error("empty input");
    if (num_slope == 1) {
        const float s = slope_data[0];
        return map_elements(in, tops[0], opt, [s](float x) { return x < 0.f ? x * s : x; });
    }
    const ParamSlices slices = param_slices(in);
    if (slices.count != num_slope)
        return Status::error("input " + shape_text(in) + " has " + std::to_string(slices.count) +
                             " channels but the layer has " + std::to_string(num_slope) + " slopes");
    Mat out;
    out.create_like(in);
    if (out.empty())
        return Status::error("cannot allocate the output");
    const float* slopes = slope_data.data();
    for_each_param_slice(in, out, opt, [slopes](int k, const float* src, float* dst, size_t n) {
        const float s = slopes[k];
        for (size_t i = 0; i < n; i++)
            dst[i] = src[i] < 0.f ? src[i] * s : src[i];
    });
    tops[0] = out;
    return Status::ok();
}

} // namespace nn
