// Normalize: sums of squares over the chosen extent, one reciprocal norm per extent.
#include "nn/layers/normalize.h"

#include "nn/layers/tensor_view.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace nn {

// Divides values by an L2 norm and multiplies them by a loaded scale. load_param chooses the
// extent of the norm and the way eps enters, load_model reads scale_data_size scales, and forward
// applies both. Norms that span channels need their sums finished before the first output value
// can be written, so forward gathers those in a separate pass. Norms confined to one channel or
// one value are worked out inside the output loop.
Status Normalize::load_param(const ParamDict& pd)
{
    across_spatial = pd.get(0, 0);
    channel_shared = pd.get(1, 0);
    eps = pd.get(2, 0.0001f);
    scale_data_size = pd.get(3, 0);
    across_channel = pd.get(4, 1);
    eps_mode = pd.get(9, 0);
    if (across_spatial != 0 && across_spatial != 1)
        return Status::error("across_spatial (key 0) must be 0 or 1");
    if (channel_shared != 0 && channel_shared != 1)
        return Status::error("channel_shared (key 1) must be 0 or 1");
    if (across_channel != 0 && across_channel != 1)
        return Status::error("across_channel (key 4) must be 0 or 1");
    if (eps_mode < 0 || eps_mode > 2)
        return Status::error("eps_mode (key 9) must be 0, 1 or 2, got " + std::to_string(eps_mode));
    // At least one scale is required, because forward reads scale_data[0] even when the scale is
    // shared.
    if (scale_data_size < 1 || size_t(scale_data_size) > Mat::max_elements)
        return Status::error("scale_data_size (key 3) must be positive, got " + std::to_string(scale_data_size));
    return Status::ok();
}

Status Normalize::load_model(WeightReader& wr)
{
    return wr.read_raw(size_t(scale_data_size), scale_data);
}

Status Normalize::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    (void)opt;
    const Mat& in = bottoms[0];
    if (in.empty())
        return Status::error("empty input");
    if (in.dims < 3)
        return Status::error("input " + shape_text(in) + " has no channels to normalise across");
    // A shared scale uses only the first entry, so the count has to match the channels only in
    // per-channel mode.
    if (!channel_shared && scale_data_size != in.c)
        return Status::error("input " + shape_text(in) + " has " + std::to_string(in.c) + " channels but " +
                             std::to_string(scale_data_size) + " scales");
    Mat out;
    out.create_like(in);
    if (out.empty())
        return Status::error("cannot allocate the output");

    const size_t plane = in.plane_size();
    const int mode = eps_mode;
    const float e = eps;
    // The modes differ most near zero. For a sum of 0 and eps 0.0001, modes 0 and 2 give 1 /
    // sqrt(0.0001) = 100, while mode 1 gives 1 / 0.0001 = 10000.
    auto inv_norm = [mode, e](float ssum) {
        if (mode == 0)
            return 1.f / std::sqrt(ssum + e);
        if (mode == 1)
            return 1.f / std::max(std::sqrt(ssum), e);
        return 1.f / std::sqrt(std::max(ssum, e));
    };
    auto scale_of = [&](int q) { return channel_shared ? scale_data[0] : scale_data[q]; };

    // Sum of squares per extent: the whole tensor, each channel, each position, or each value.
    std::vector<float> ssum(across_spatial ? 1 : plane, 0.f);
    if (across_spatial && across_channel) {
        for (int q = 0; q < in.c; q++) {
            const float* p = in.channel(q);
            for (size_t i = 0; i < plane; i++)
                ssum[0] += p[i] * p[i];
        }
    } else if (!across_spatial && across_channel) {
        // ssum has one entry per position of the plane here, and each channel adds its square at
        // that position.
        for (int q = 0; q < in.c; q++) {
            const float* p = in.channel(q);
            for (size_t i = 0; i < plane; i++)
                ssum[i] += p[i] * p[i];
        }
    }
    for (int q = 0; q < in.c; q++) {
        const float* p = in.channel(q);
        float* o = out.channel(q);
        const float s = scale_of(q);
        if (across_channel && across_spatial) {
            // One norm covers the whole tensor, so the factor differs between channels only
            // through the scale.
            const float a = inv_norm(ssum[0]) * s;
            for (size_t i = 0; i < plane; i++)
                o[i] = p[i] * a;
        } else if (across_channel) {
            for (size_t i = 0; i < plane; i++)
                o[i] = p[i] * inv_norm(ssum[i]) * s;
        } else if (across_spatial) {
            // The sum restarts for each channel, so no channel affects the norm of another.
            float sq = 0.f;
            for (size_t i = 0; i < plane; i++)
                sq += p[i] * p[i];
            const float a = inv_norm(sq) * s;
            for (size_t i = 0; i < plane; i++)
                o[i] = p[i] * a;
        } else {
            // Each value is divided by its own magnitude, which leaves roughly its sign times the
            // scale: -3 with scale 2 and a small eps gives about -2.
            for (size_t i = 0; i < plane; i++)
                o[i] = p[i] * inv_norm(p[i] * p[i]) * s;
        }
    }
    tops[0] = out;
    return Status::ok();
}

} // namespace nn
