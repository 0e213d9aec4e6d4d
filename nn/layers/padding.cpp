// Padding: each output row is either all pad value or a source row with its ends extended;
// the source row (or none) comes from mapping the outer coordinates one axis at a time.
#include "nn/layers/padding.h"

#include "nn/layers/elementwise.h"
#include "nn/layers/tensor_view.h"

#include <algorithm>
#include <cstring>

namespace nn {

namespace {

// Pads beyond this are refused: they come from a broken file, not a real model.
constexpr int max_pad = 1 << 20;

// Source index of output index o on an axis of n values padded by `before`, or -1 when the
// output is a constant pad.
inline int source_index(int o, int before, int n, int type)
{
    // i is the position relative to the source axis, negative before it and n or more after it.
    // For n = 4 and before = 2, output 0 has i = -2: Replicate gives 0 and Reflect gives 2.
    int i = o - before;
    if (i >= 0 && i < n)
        return i;
    if (type == Padding::Constant)
        return -1;
    if (type == Padding::Replicate)
        return i < 0 ? 0 : n - 1;
    // Mirrors about the first or last element without repeating it. With n = 4 and two pads on
    // each side the sources are 2 1 0 1 2 3 2 1. A single reflection suffices only while each pad
    // is smaller than n, which forward checks.
    return i < 0 ? -i : 2 * (n - 1) - i;
}

} // namespace

Status Padding::load_param(const ParamDict& pd)
{
    top = pd.get(0, 0);
    bottom = pd.get(1, 0);
    left = pd.get(2, 0);
    right = pd.get(3, 0);
    type = pd.get(4, 0);
    value = pd.get(5, 0.f);
    per_channel_pad_data_size = pd.get(6, 0);
    front = pd.get(7, 0);
    behind = pd.get(8, 0);
    for (int p : {top, bottom, left, right, front, behind})
        if (p < 0 || p > max_pad)
            return Status::error("pad amount " + std::to_string(p) + " makes no sense");
    if (type < Constant || type > Reflect)
        return Status::error("type (key 4) must be 0 (constant), 1 (replicate) or 2 (reflect), got " +
                             std::to_string(type));
    if (per_channel_pad_data_size < 0 || size_t(per_channel_pad_data_size) > Mat::max_elements)
        return Status::error("per_channel_pad_data_size (key 6) makes no sense: " +
                             std::to_string(per_channel_pad_data_size));
    return Status::ok();
}

Status Padding::load_model(WeightReader& wr)
{
    // A count of 0 means a single pad value for all channels, and nothing may be taken from the
    // reader then.
    if (per_channel_pad_data_size == 0)
        return Status::ok();
    return wr.read_raw(size_t(per_channel_pad_data_size), per_channel_pad_data);
}

Status Padding::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    const Mat& in = bottoms[0];
    if (in.empty())
        return Status::error("empty input");
    // Which pads apply at this rank.
    const int pt = in.dims >= 2 ? top : 0;
    const int pb = in.dims >= 2 ? bottom : 0;
    const int pf = in.dims >= 3 ? front : 0;
    const int pk = in.dims >= 3 ? behind : 0;
    // With no pad that applies at this rank the input itself becomes the output. A 1-D input with
    // only top set, for instance, ends here.
    if (!pt && !pb && !left && !right && !pf && !pk) {
        tops[0] = in;
        return Status::ok();
    }
    const bool depth_padded = in.dims == 4;
    // front and behind go to exactly one axis, depth for a 4-D input and channels for a 3-D one,
    // so at most one of the two pairs is non-zero.
    const int cf = depth_padded ? 0 : pf, cb = depth_padded ? 0 : pk; // channel pads
    const int df = depth_padded ? pf : 0, db = depth_padded ? pk : 0; // depth pads
    if (type == Reflect) {
        // Each row holds the pad before, the pad after and the axis size. On an axis of 4, a pad
        // of 4 would mirror output 0 to index 4, one past the last element, whereas a pad of 3
        // reaches index 3.
        const int need[4][3] = {{left, right, in.w}, {pt, pb, in.h}, {df, db, in.d}, {cf, cb, in.c}};
        for (const auto& n : need)
            if (n[0] >= n[2] || n[1] >= n[2])
                return Status::error("a reflect pad must be smaller than the axis it mirrors; input " + shape_text(in));
    }
    const long ow = long(in.w) + left + right, oh = long(in.h) + pt + pb;
    const long od = long(in.d) + df + db, oc = long(in.c) + cf + cb;
    // The product is taken in double because four padded sizes could overflow an integer. The
    // casts to int below rely on this check having passed.
    if (double(ow) * double(oh) * double(od) * double(oc) > double(Mat::max_elements))
        return Status::error("padded output would be too large");
    Mat out;
    switch (in.dims) {
    case 1:
        out.create(int(ow));
        break;
    case 2:
        out.create(int(ow), int(oh));
        break;
    case 3:
        out.create(int(ow), int(oh), int(oc));
        break;
    default:
        out.create(int(ow), int(oh), int(od), int(oc));
        break;
    }
    if (out.empty())
        return Status::error("cannot allocate the output");
    // The count is compared with the padded channel number, since added channels take a constant
    // too: 3 channels with front and behind of 1 need 5 values.
    if (per_channel_pad_data_size > 0 && per_channel_pad_data_size < out.c)
        return Status::error(std::to_string(per_channel_pad_data_size) + " per-channel pad values for " +
                             std::to_string(out.c) + " output channels");

    const int threads = thread_count_for(opt, out.total());
    const int t = type;
    // One task fills one output channel, so tasks write to separate memory.
    parallel_range(out.c, threads, [&](long task) {
        const int q = int(task); // channels and groups are int-sized
        // Per-channel constants are indexed by output channel.
        const float v = per_channel_pad_data_size > 0 ? per_channel_pad_data[q] : value;
        // sq, sz and sy depend only on the outer coordinates, so a whole output row shares one
        // source row.
        const int sq = source_index(q, cf, in.c, t);
        for (int z = 0; z < out.d; z++) {
            const int sz = source_index(z, df, in.d, t);
            for (int y = 0; y < out.h; y++) {
                const int sy = source_index(y, pt, in.h, t);
                float* dst = out.channel(q) + (size_t(z) * out.h + y) * out.w;
                // A negative index arises only for Constant. One such outer coordinate is enough
                // to make the whole row padding, and there is then no source row to address.
                if (sq < 0 || sz < 0 || sy < 0) {
                    std::fill(dst, dst + out.w, v);
                    continue;
                }
                const float* src = in.channel(sq) + (size_t(sz) * in.h + sy) * in.w;
                // Only the ends of a row go through source_index. The middle maps one to one to
                // the source and is copied in a single block.
                for (int x = 0; x < left; x++) {
                    const int sx = source_index(x, left, in.w, t);
                    dst[x] = sx < 0 ? v : src[sx];
                }
                std::memcpy(dst + left, src, size_t(in.w) * sizeof(float));
                // The right end starts after the left pad and the copied values: with left = 2 and
                // in.w = 4, that is x = 6.
                for (int x = left + in.w; x < out.w; x++) {
                    const int sx = source_index(x, left, in.w, t);
                    dst[x] = sx < 0 ? v : src[sx];
                }
            }
        }
    });
    tops[0] = out;
    return Status::ok();
}

} // namespace nn
