// Softmax: exp(x - max) / sum, max subtracted for range, one strided line at a time.
#include "nn/layers/softmax.h"

#include "nn/layers/elementwise.h"
#include "nn/layers/tensor_view.h"
#include "nn/layers/vector_math.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace nn {

// Normalises values along one axis so that each line of finite inputs sums to about 1. load_param
// validates the axis setting, and forward resolves it against the input's rank. forward then pads
// the view to four axes, so one routine handles every rank, and runs the lines in parallel, each
// writing only its own elements.
Status Softmax::load_param(const ParamDict& pd)
{
    axis = pd.get(0, 0);
    const int fixbug0 = pd.get(1, 0);
    // Before fixbug0 the axis counted differently; such files cannot be read correctly.
    if (axis != 0 && fixbug0 != 1)
        return Status::error("axis (key 0) is " + std::to_string(axis) +
                             " without fixbug0 (key 1) = 1: the layer line is too old");
    if (axis < -4 || axis > 3)
        return Status::error("axis (key 0) must be -4..3, got " + std::to_string(axis));
    return Status::ok();
}

Status Softmax::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    const Mat& in = bottoms[0];
    if (in.empty())
        return Status::error("empty input");
    const TensorView v = view_of(in);
    // A 1-D input has just one axis, so the configured one is not consulted.
    const int k = in.dims == 1 ? 0 : normalize_axis(axis, v.rank);
    if (k < 0)
        return Status::error("axis " + std::to_string(axis) + " is out of range for input " + shape_text(in));
    Mat out;
    out.create_like(in);
    if (out.empty())
        return Status::error("cannot allocate the output");

    // Lines along axis k: index the other three axes of the padded view.
    const TensorView p = padded4(v);
    const int s = k + 4 - v.rank;
    int other[3];
    int n_other = 0;
    for (int i = 0; i < 4; i++)
        if (i != s)
            other[n_other++] = i;
    const int n = p.size[s];
    const size_t st = p.stride[s];
    const long lines = long(p.size[other[0]]) * p.size[other[1]] * p.size[other[2]];
    const int threads = thread_count_for(opt, in.total());
    parallel_range(lines, threads, [&](long line) {
        const long i2 = line % p.size[other[2]];
        const long i1 = (line / p.size[other[2]]) % p.size[other[1]];
        const long i0 = line / (long(p.size[other[2]]) * p.size[other[1]]);
        // The same offset serves both tensors because the output was created like the input.
        const size_t base = i0 * p.stride[other[0]] + i1 * p.stride[other[1]] + i2 * p.stride[other[2]];
        const float* src = in.data() + base;
        float* dst = out.data() + base;
        float mx = -FLT_MAX;
        for (int i = 0; i < n; i++)
            mx = std::max(mx, src[i * st]);
        float sum = 0.f;
        for (int i = 0; i < n; i++) {
            // For finite input the largest exponent is 0, so no term exceeds 1 and the sum is at
            // least 1. Values 1, 2, 3 become about 0.135, 0.368 and 1, then 0.090, 0.245 and 0.665
            // after scaling.
            const float e = exp_exact(src[i * st] - mx);
            dst[i * st] = e;
            sum += e;
        }
        const float inv = 1.f / sum;
        for (int i = 0; i < n; i++)
            dst[i * st] *= inv;
    });
    tops[0] = out;
    return Status::ok();
}

} // namespace nn
