// Dropout layer.
#include "nn/layers/dropout.h"

#include "nn/layers/elementwise.h"

namespace nn {

// Scales a tensor by the constant from key 0; a factor of exactly 1 passes the input Mat on
// instead of running the loop, and other factors fill a new tensor.
Status Dropout::load_param(const ParamDict& pd)
{
    scale = pd.get(0, 1.f);
    return Status::ok();
}

Status Dropout::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    const Mat& in = bottoms[0];
    if (scale == 1.f) {
        tops[0] = in;
        return Status::ok();
    }
    if (in.empty())
        return Status::error("empty input");
    Mat out;
    out.create_like(in);
    if (out.empty())
        return Status::error("out of memory");
    // A 1-D or 2-D tensor counts as one plane, hence one task; otherwise each channel is a task
    // covering its plane_size() values.
    const size_t plane = in.dims <= 2 ? in.total() : in.plane_size();
    const int channels = in.dims <= 2 ? 1 : in.c;
    parallel_range(channels, thread_count_for(opt, in.total()), [&](long task) {
        const int q = int(task); // channels and groups are int-sized
        const float* src = in.channel(q);
        float* dst = out.channel(q);
        for (size_t i = 0; i < plane; i++)
            dst[i] = src[i] * scale;
    });
    tops[0] = out;
    return Status::ok();
}

} // namespace nn
