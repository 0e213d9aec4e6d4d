// PixelShuffle: each source channel fills one phase (i, j) of an output channel.
#include "nn/layers/pixel_shuffle.h"

#include "nn/layers/elementwise.h"
#include "nn/layers/tensor_view.h"

namespace nn {

// Trades channels for resolution: r * r source channels are interleaved into one output channel r
// times as wide and high. load_param fixes r and the channel order, and forward checks the shape,
// allocates, then fills the output. Each parallel task writes one output channel, so tasks never
// share a destination.
Status PixelShuffle::load_param(const ParamDict& pd)
{
    upscale_factor = pd.get(0, 1);
    mode = pd.get(1, 0);
    // The upper limit also keeps r * r, at most 16777216, within int.
    if (upscale_factor < 1 || upscale_factor > 4096)
        return Status::error("upscale_factor (key 0) must be 1..4096, got " + std::to_string(upscale_factor));
    if (mode != 0 && mode != 1)
        return Status::error("mode (key 1) must be 0 or 1, got " + std::to_string(mode));
    return Status::ok();
}

Status PixelShuffle::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    const Mat& in = bottoms[0];
    if (in.empty())
        return Status::error("empty input");
    const int r = upscale_factor;
    if (in.dims != 3 || in.c % (r * r) != 0)
        return Status::error("input " + shape_text(in) + " is not 3-D with channels divisible by " +
                             std::to_string(r * r));
    const int outc = in.c / (r * r);
    // The products are formed in long so that the check itself does not wrap in int.
    if (long(in.w) * r > long(Mat::max_elements) || long(in.h) * r > long(Mat::max_elements))
        return Status::error("output would be too large");
    Mat out(in.w * r, in.h * r, outc);
    if (out.empty())
        return Status::error("cannot allocate the output");
    const int threads = thread_count_for(opt, in.total());
    parallel_range(outc, threads, [&](long task) {
        const int oc = int(task); // channels and groups are int-sized
        float* dst = out.channel(oc);
        for (int i = 0; i < r; i++)
            for (int j = 0; j < r; j++) {
                // For r = 2, outc = 3, oc = 1 and phase (0, 1), mode 0 reads channel (1 * 2 + 0) *
                // 2 + 1 = 5 and mode 1 reads 1 * 3 + 1 = 4.
                const int src_c = mode == 0 ? (oc * r + i) * r + j : (i * r + j) * outc + oc;
                const float* src = in.channel(src_c);
                for (int y = 0; y < in.h; y++) {
                    float* row = dst + size_t(y * r + i) * out.w + j;
                    const float* s = src + size_t(y) * in.w;
                    for (int x = 0; x < in.w; x++)
                        row[x * r] = s[x];
                }
            }
    });
    tops[0] = out;
    return Status::ok();
}

} // namespace nn
