// Concat: each input is block-copied into its slot of the output.
#include "nn/layers/concat.h"

#include "nn/layers/tensor_view.h"

namespace nn {

// The range covers tensors of up to four axes. Whether the axis exists for the actual rank is
// known only in forward.
Status Concat::load_param(const ParamDict& pd)
{
    axis = pd.get(0, 0);
    if (axis < -4 || axis > 3)
        return Status::error("axis (key 0) must be -4..3, got " + std::to_string(axis));
    return Status::ok();
}

Status Concat::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    if (bottoms.empty())
        return Status::error("no inputs");
    const Mat& first = bottoms[0];
    if (first.empty())
        return Status::error("empty input 0");
    const int rank = first.dims;
    const int k = normalize_axis(axis, rank);
    if (k < 0)
        return Status::error("axis " + std::to_string(axis) + " is out of range for input " + shape_text(first));
    int sizes[4];
    outer_sizes(first, sizes);
    // The length is summed in a wider type and compared with the element limit before it is
    // narrowed to int for the output shape.
    long joined = 0;
    for (size_t i = 0; i < bottoms.size(); i++) {
        const Mat& m = bottoms[i];
        if (m.empty())
            return Status::error("empty input " + std::to_string(i));
        int s[4];
        if (outer_sizes(m, s) != rank)
            return Status::error("input " + std::to_string(i) + " " + shape_text(m) +
                                 " does not have the rank of input 0 " + shape_text(first));
        // The join axis is the one place where sizes may differ. Joining 2x3 and 2x5 on axis 1
        // passes and gives joined = 8, so the output is 2x8; on axis 0 the 3 and 5 would be
        // refused.
        for (int a = 0; a < rank; a++)
            if (a != k && s[a] != sizes[a])
                return Status::error("input " + std::to_string(i) + " " + shape_text(m) + " does not fit input 0 " +
                                     shape_text(first) + " for a join on axis " + std::to_string(k));
        joined += s[k];
    }
    if (joined > long(Mat::max_elements))
        return Status::error("joined axis is too long");
    sizes[k] = int(joined);
    Mat out = make_tensor(rank, sizes);
    if (out.empty())
        return Status::error("cannot allocate the output");

    const TensorView ov = padded4(view_of(out));
    // The padded views have four slots with the real axes at the end, so axis 1 of a rank-2 tensor
    // is slot 3.
    const int slot = k + 4 - rank;
    size_t offset = 0;
    for (const Mat& m : bottoms) {
        const TensorView iv = padded4(view_of(m));
        // The offset counts positions along the join axis and the output stride turns it into
        // elements. With widths 3 and 5 the blocks start at 0 and 3. The strides of both sides are
        // passed because input and output may be laid out with different spacing.
        copy_block(m.data(), iv.stride, out.data() + offset * ov.stride[slot], ov.stride, iv.size, opt);
        offset += size_t(iv.size[slot]);
    }
    tops[0] = out;
    return Status::ok();
}

} // namespace nn
