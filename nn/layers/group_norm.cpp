// GroupNorm: two-pass statistics over each group of channel slices.
#include "nn/layers/group_norm.h"

#include "nn/layers/elementwise.h"
#include "nn/layers/tensor_view.h"

#include <cmath>

namespace nn {

// Normalises each group of consecutive channel slices to zero mean and roughly unit variance, then
// scales and shifts each channel by its own gamma and beta. The keys decide whether weights are
// read and how many, so parameters must be loaded before weights, and both before forward. Forward
// takes one pass for the mean, one for the variance and one to write the output, with each group
// an independent parallel task.
Status GroupNorm::load_param(const ParamDict& pd)
{
    group = pd.get(0, 1);
    channels = pd.get(1, 0);
    eps = pd.get(2, 0.001f);
    affine = pd.get(3, 1);
    if (affine != 0 && affine != 1)
        return Status::error("affine (key 3) must be 0 or 1, got " + std::to_string(affine));
    if (channels < 0 || size_t(channels) > Mat::max_elements || (affine && channels == 0))
        return Status::error("channels (key 1) must be positive, got " + std::to_string(channels));
    // Testing group < 1 first keeps the remainder from dividing by zero. With affine off, channels
    // may be 0, and divisibility is then left to forward, which knows the real channel count.
    if (group < 1 || (channels > 0 && channels % group != 0))
        return Status::error("group (key 0) must be positive and divide channels (key 1), got " +
                             std::to_string(group) + " for " + std::to_string(channels));
    // Written as a negated comparison so that a NaN is refused too.
    if (!(eps >= 0.f))
        return Status::error("eps (key 2) must not be negative");
    return Status::ok();
}

Status GroupNorm::load_model(WeightReader& wr)
{
    if (!affine)
        return Status::ok();
    // Gamma precedes beta in the weight stream, one value per channel; swapping the reads would
    // swap the two.
    Status st = wr.read_raw(size_t(channels), gamma_data);
    if (!st)
        return st.with_context("gamma");
    st = wr.read_raw(size_t(channels), beta_data);
    return st.with_context("beta");
}

Status GroupNorm::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    const Mat& in = bottoms[0];
    if (in.empty())
        return Status::error("empty input");
    const ParamSlices s = param_slices(in);
    if ((channels > 0 && s.count != channels) || s.count % group != 0)
        return Status::error("input " + shape_text(in) + " has " + std::to_string(s.count) +
                             " channels, the layer expects " + std::to_string(channels) + " in " +
                             std::to_string(group) + " groups");
    Mat out;
    out.create_like(in);
    if (out.empty())
        return Status::error("cannot allocate the output");
    const int per_group = s.count / group;
    const double count = double(per_group) * double(s.size);
    // The group is the unit of work, so a single group gains nothing from more threads.
    const int threads = group > 1 ? thread_count_for(opt, in.total()) : 1;
    parallel_range(group, threads, [&](long task) {
        const int g = int(task); // channels and groups are int-sized
        const int first = g * per_group;
        float sum = 0.f;
        for (int k = first; k < first + per_group; k++) {
            const float* p = in.data() + size_t(k) * s.step;
            for (size_t i = 0; i < s.size; i++)
                sum += p[i];
        }
        const float mean = float(sum / count);
        // The second pass sums squared deviations from the finished mean, so it cannot be merged
        // into the first loop.
        float sq = 0.f;
        for (int k = first; k < first + per_group; k++) {
            const float* p = in.data() + size_t(k) * s.step;
            for (size_t i = 0; i < s.size; i++) {
                const float t = p[i] - mean;
                sq += t * t;
            }
        }
        const float var = float(sq / count);
        const float inv = 1.f / std::sqrt(var + eps);
        for (int k = first; k < first + per_group; k++) {
            const float a = affine ? gamma_data[k] * inv : inv;
            // Folds (x - mean) * inv * gamma + beta into x * a + b. With mean 4, inv 0.5, gamma 3
            // and beta 1, a is 1.5 and b is -5, so x = 6 gives 4.
            const float b = affine ? beta_data[k] - mean * a : -mean * a;
            const float* p = in.data() + size_t(k) * s.step;
            float* o = out.data() + size_t(k) * s.step;
            for (size_t i = 0; i < s.size; i++)
                o[i] = p[i] * a + b;
        }
    });
    tops[0] = out;
    return Status::ok();
}

} // namespace nn
