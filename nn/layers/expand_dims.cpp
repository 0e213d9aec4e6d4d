// ExpandDims: inserts the size-1 axes; the values keep their order.
#include "nn/layers/expand_dims.h"

#include "nn/layers/tensor_view.h"

namespace nn {

// Adds axes of size 1 to a tensor without reordering its values. load_param can check the listed
// axes only against the widest possible range, because their meaning depends on the output rank;
// forward resolves them once the input rank is known, builds the new size list and reshapes. An
// empty list passes the input through.
Status ExpandDims::load_param(const ParamDict& pd)
{
    axes = pd.get_ints(3);
    if (axes.size() > 3)
        return Status::error("more than three new axes (key 3)");
    for (int a : axes)
        if (a < -4 || a > 3)
            return Status::error("axis " + std::to_string(a) + " in key 3 is out of range");
    return Status::ok();
}

Status ExpandDims::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    (void)opt;
    const Mat& in = bottoms[0];
    if (in.empty())
        return Status::error("empty input");
    if (axes.empty()) {
        tops[0] = in;
        return Status::ok();
    }
    int len[4];
    const int rank = outer_sizes(in, len);
    const int out_rank = rank + int(axes.size());
    if (out_rank > 4)
        return Status::error("input " + shape_text(in) + " with " + std::to_string(axes.size()) +
                             " new axes would have more than four");
    bool inserted[4] = {false, false, false, false};
    for (int a : axes) {
        const int k = normalize_axis(a, out_rank);
        if (k < 0 || inserted[k])
            return Status::error("new axis " + std::to_string(a) + " is out of range or repeated for a " +
                                 std::to_string(out_rank) + "-D output");
        inserted[k] = true;
    }
    int sizes[4];
    int next = 0;
    // Unmarked positions take the input sizes in order. Outer sizes {3, 4} with axes 0 and -1 give
    // output rank 4, marks at 0 and 3, and sizes {1, 3, 4, 1}.
    for (int k = 0; k < out_rank; k++)
        sizes[k] = inserted[k] ? 1 : len[next++];
    Mat out = reshape_outer(in, out_rank, sizes);
    if (out.empty())
        return Status::error("cannot allocate the output");
    tops[0] = out;
    return Status::ok();
}

} // namespace nn
