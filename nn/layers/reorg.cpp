// Reorg: each output channel gathers one phase (i, j) of a source channel.
#include "nn/layers/reorg.h"

#include "nn/layers/elementwise.h"
#include "nn/layers/tensor_view.h"

namespace nn {

// Rearranges a 3-D tensor so that width and height shrink by the stride while the channel count
// grows by its square. load_param fixes the stride and the channel order, and forward relies on
// those checked values. Work is split by source channel, and no two source channels write the same
// output channel, so the threads need no locking.
Status Reorg::load_param(const ParamDict& pd)
{
    stride = pd.get(0, 1);
    mode = pd.get(1, 0);
    if (stride < 1 || stride > 4096)
        return Status::error("stride (key 0) must be 1..4096, got " + std::to_string(stride));
    if (mode != 0 && mode != 1)
        return Status::error("mode (key 1) must be 0 or 1, got " + std::to_string(mode));
    return Status::ok();
}

Status Reorg::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    const Mat& in = bottoms[0];
    if (in.empty())
        return Status::error("empty input");
    const int r = stride;
    if (in.dims != 3 || in.w % r != 0 || in.h % r != 0)
        return Status::error("input " + shape_text(in) + " is not 3-D with w and h divisible by " + std::to_string(r));
    // Tested in long before the same product is formed in int for the output's channel count.
    if (long(in.c) * r * r > long(Mat::max_elements))
        return Status::error("output would be too large");
    const int outw = in.w / r;
    const int outh = in.h / r;
    Mat out(outw, outh, in.c * r * r);
    if (out.empty())
        return Status::error("cannot allocate the output");
    const int threads = thread_count_for(opt, in.total());
    parallel_range(in.c, threads, [&](long task) {
        const int q = int(task); // channels and groups are int-sized
        const float* src = in.channel(q);
        for (int i = 0; i < r; i++)
            for (int j = 0; j < r; j++) {
                // With r = 2, in.c = 3 and q = 1, i = 1, j = 0, mode 0 gives channel 6 and mode 1
                // gives channel 7.
                const int dst_c = mode == 0 ? (q * r + i) * r + j : (i * r + j) * in.c + q;
                float* dst = out.channel(dst_c);
                for (int y = 0; y < outh; y++) {
                    const float* row = src + size_t(y * r + i) * in.w + j;
                    float* d = dst + size_t(y) * outw;
                    for (int x = 0; x < outw; x++)
                        d[x] = row[x * r];
                }
            }
    });
    tops[0] = out;
    return Status::ok();
}

} // namespace nn
