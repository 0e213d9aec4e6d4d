// Squeeze: drops the chosen size-1 axes; the values keep their order.
#include "nn/layers/squeeze.h"

#include "nn/layers/tensor_view.h"

namespace nn {

// Loading checks the axes list only against the highest rank, four; forward then resolves it
// against the rank of the actual input, marks the chosen axes, collects the sizes that remain and
// reshapes to them. A non-empty list makes the four flags irrelevant.
Status Squeeze::load_param(const ParamDict& pd)
{
    squeeze_w = pd.get(0, 0);
    squeeze_h = pd.get(1, 0);
    squeeze_d = pd.get(11, 0);
    squeeze_c = pd.get(2, 0);
    axes = pd.get_ints(3);
    if (axes.size() > 4)
        return Status::error("more than four axes (key 3)");
    for (int a : axes)
        if (a < -4 || a > 3)
            return Status::error("axis " + std::to_string(a) + " in key 3 is out of range");
    return Status::ok();
}

Status Squeeze::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    (void)opt;
    const Mat& in = bottoms[0];
    if (in.empty())
        return Status::error("empty input");
    int len[4];
    const int rank = outer_sizes(in, len);
    bool chosen[4] = {false, false, false, false};
    if (!axes.empty()) {
        for (int a : axes) {
            const int k = normalize_axis(a, rank);
            if (k < 0)
                return Status::error("axis " + std::to_string(a) + " is out of range for input " + shape_text(in));
            chosen[k] = true;
        }
    } else {
        // Flags by name, in outer-first order per rank.
        const int flags_w_h_d_c[4] = {squeeze_w, squeeze_h, squeeze_d, squeeze_c};
        // The row is the rank and each entry an index into the flags: rank 3 runs c, h, w, hence
        // {3, 1, 0}, which skips d.
        static const int named[5][4] = {{}, {0}, {1, 0}, {3, 1, 0}, {3, 2, 1, 0}};
        for (int k = 0; k < rank; k++)
            chosen[k] = flags_w_h_d_c[named[rank][k]] != 0;
    }
    int sizes[4];
    int out_rank = 0;
    // A chosen axis of another size is kept without an error: c=1 h=5 w=1 with all three chosen
    // leaves the single size 5.
    for (int k = 0; k < rank; k++)
        if (!(chosen[k] && len[k] == 1))
            sizes[out_rank++] = len[k];
    // Every axis was dropped, so the one element stays as a 1-D tensor of size 1.
    if (out_rank == 0)
        sizes[out_rank++] = 1;
    if (out_rank == rank) {
        tops[0] = in;
        return Status::ok();
    }
    Mat out = reshape_outer(in, out_rank, sizes);
    if (out.empty())
        return Status::error("cannot allocate the output");
    tops[0] = out;
    return Status::ok();
}

} // namespace nn
