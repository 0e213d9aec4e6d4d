// LayerNorm over rows, d-planes or channels, following the format's group choice.
#include "nn/layers/layer_norm.h"

#include "nn/layers/elementwise.h"
#include "nn/layers/moments.h"
#include "nn/layers/tensor_view.h"

#include <cmath>

namespace nn {

// Normalises runs of consecutive values to zero mean and roughly unit variance, then applies a
// gamma and beta for each position in the run. The loaded affine_size sets both how many weights
// are read and, together with the input shape, how long a run is, so parameters must be loaded
// before weights and both before forward. Forward treats each run as a separate task.
Status LayerNorm::load_param(const ParamDict& pd)
{
    affine_size = pd.get(0, 0);
    eps = pd.get(1, 0.001f);
    affine = pd.get(2, 1);
    if (affine != 0 && affine != 1)
        return Status::error("affine (key 2) must be 0 or 1, got " + std::to_string(affine));
    // Size 0 is accepted only with affine off, where no weights are read.
    if (affine_size < 0 || size_t(affine_size) > Mat::max_elements || (affine && affine_size == 0))
        return Status::error("affine_size (key 0) must be positive, got " + std::to_string(affine_size));
    if (!(eps >= 0.f))
        return Status::error("eps (key 1) must not be negative");
    return Status::ok();
}

Status LayerNorm::load_model(WeightReader& wr)
{
    if (!affine)
        return Status::ok();
    Status st = wr.read_raw(size_t(affine_size), gamma_data);
    if (!st)
        return st.with_context("gamma");
    st = wr.read_raw(size_t(affine_size), beta_data);
    return st.with_context("beta");
}

Status LayerNorm::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    const Mat& in = bottoms[0];
    if (in.empty())
        return Status::error("empty input");
    // Group length inside each channel: a row when affine_size is the width, a d-plane when it
    // is w*h (4-D), the whole channel otherwise; 1-D and 2-D are one vector per row.
    const size_t plane = in.plane_size();
    size_t group = plane;
    // For a 4-D input with w = 8 and h = 4, affine_size 8 selects rows, 32 selects d-planes, and
    // other sizes keep the whole channel.
    if (in.dims == 2 || (in.dims >= 3 && affine_size == in.w))
        group = size_t(in.w);
    else if (in.dims == 4 && size_t(affine_size) == size_t(in.w) * in.h)
        group = size_t(in.w) * in.h;
    // With affine on, gamma and beta must cover the group exactly. Without it, a size that matches
    // nothing simply means the whole channel.
    if (affine && group != size_t(affine_size))
        return Status::error("affine_size " + std::to_string(affine_size) + " does not fit input " + shape_text(in));

    Mat out;
    out.create_like(in);
    if (out.empty())
        return Status::error("cannot allocate the output");
    const size_t per_channel = plane / group;
    // Channels and the groups inside them are flattened into one task index, so threads can share
    // the work even when there is one channel.
    const long tasks = long(per_channel) * in.c;
    const float* gamma = affine ? gamma_data.data() : nullptr;
    const float* beta = affine ? beta_data.data() : nullptr;
    const int threads = thread_count_for(opt, in.total());
    parallel_range(tasks, threads, [&](long t) {
        // Undoes the flattening: with 3 groups per channel, task 7 is channel 2, group 1, which
        // starts group values into the channel.
        const int q = int(t / long(per_channel));
        const size_t offset = size_t(t % long(per_channel)) * group;
        const float* src = in.channel(q) + offset;
        float* dst = out.channel(q) + offset;
        const Moments m = moments(src, group);
        const float a = 1.f / std::sqrt(m.var + eps);
        const float b = -m.mean * a;
        if (gamma) {
            // Gamma and beta vary with the position i and are shared by all groups, so they cannot
            // be folded into a and b.
            for (size_t i = 0; i < group; i++)
                dst[i] = (src[i] * a + b) * gamma[i] + beta[i];
        } else {
            for (size_t i = 0; i < group; i++)
                dst[i] = src[i] * a + b;
        }
    });
    tops[0] = out;
    return Status::ok();
}

} // namespace nn
