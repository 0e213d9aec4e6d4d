// InstanceNorm: two-pass statistics per channel (row for 2-D).
#include "nn/layers/instance_norm.h"

#include "nn/layers/elementwise.h"
#include "nn/layers/moments.h"
#include "nn/layers/tensor_view.h"

#include <cmath>

namespace nn {

// Normalises each parameter slice by its own mean and variance, then applies that slice's gamma
// and beta. The loaded keys set how many weights are read, so parameters come before weights and
// weights before forward. Forward computes the moments of a slice and writes its output in the
// same callback, so slices do not depend on one another.
Status InstanceNorm::load_param(const ParamDict& pd)
{
    channels = pd.get(0, 0);
    eps = pd.get(1, 0.001f);
    affine = pd.get(2, 1);
    if (affine != 0 && affine != 1)
        return Status::error("affine (key 2) must be 0 or 1, got " + std::to_string(affine));
    // A count of 0 passes only with affine off, where no weights are read and forward does not
    // compare channel counts.
    if (channels < 0 || size_t(channels) > Mat::max_elements || (affine && channels == 0))
        return Status::error("channels (key 0) must be positive, got " + std::to_string(channels));
    // The negated form also refuses a NaN.
    if (!(eps >= 0.f))
        return Status::error("eps (key 1) must not be negative");
    return Status::ok();
}

Status InstanceNorm::load_model(WeightReader& wr)
{
    if (!affine)
        return Status::ok();
    Status st = wr.read_raw(size_t(channels), gamma_data);
    if (!st)
        return st.with_context("gamma");
    st = wr.read_raw(size_t(channels), beta_data);
    return st.with_context("beta");
}

Status InstanceNorm::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    const Mat& in = bottoms[0];
    if (in.empty())
        return Status::error("empty input");
    if (in.dims < 2)
        return Status::error("input " + shape_text(in) + " has no channels to normalise");
    const ParamSlices s = param_slices(in);
    // Gamma and beta are indexed by slice below, so a different count would read outside them or
    // leave some unused.
    if (affine && s.count != channels)
        return Status::error("input " + shape_text(in) + " has " + std::to_string(s.count) +
                             " channels, the layer expects " + std::to_string(channels));
    Mat out;
    out.create_like(in);
    if (out.empty())
        return Status::error("cannot allocate the output");
    const bool has_affine = affine != 0;
    const Mat& gamma = gamma_data;
    const Mat& beta = beta_data;
    const float e = eps;
    for_each_param_slice(in, out, opt, [&](int k, const float* src, float* dst, size_t n) {
        const Moments m = moments(src, n);
        const float inv = 1.f / std::sqrt(m.var + e);
        const float a = has_affine ? gamma[k] * inv : inv;
        // Subtracting the mean is folded into the offset: with mean 2, inv 0.5, gamma 4 and beta
        // 1, a is 2 and b is -3, so x = 3 gives 3.
        const float b = has_affine ? beta[k] - m.mean * a : -m.mean * a;
        for (size_t i = 0; i < n; i++)
            dst[i] = src[i] * a + b;
    });
    tops[0] = out;
    return Status::ok();
}

} // namespace nn
