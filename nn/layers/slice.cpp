// Slice: the part boundaries are worked out first, then each part is block-copied out.
#include "nn/layers/slice.h"

#include "nn/layers/tensor_view.h"

namespace nn {

namespace {

// Divides a tensor along one axis into consecutive parts, one for each entry of tops. forward
// first turns sizes or end indices into begin and count pairs, checking each against the axis
// length, and only then creates outputs. Cuts along the outermost axis become views, while cuts
// along other axes are copied into new tensors.
constexpr int even_share = -233;

} // namespace

Status Slice::load_param(const ParamDict& pd)
{
    slices = pd.get_ints(0);
    axis = pd.get(1, 0);
    indices = pd.get_ints(2);
    if (slices.empty() && indices.empty())
        return Status::error("neither slices (key 0) nor indices (key 2) are given");
    for (int s : slices)
        if (s < 1 && s != even_share)
            return Status::error("slice size " + std::to_string(s) + " in key 0 is neither positive nor -233");
    if (axis < -4 || axis > 3)
        return Status::error("axis (key 1) must be -4..3, got " + std::to_string(axis));
    return Status::ok();
}

Status Slice::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    const Mat& in = bottoms[0];
    if (in.empty())
        return Status::error("empty input");
    const int k = normalize_axis(axis, in.dims);
    if (k < 0)
        return Status::error("axis " + std::to_string(axis) + " is out of range for input " + shape_text(in));
    int sizes[4];
    const int rank = outer_sizes(in, sizes);
    const int length = sizes[k];
    // The caller must size tops beforehand, since its length decides how many parts are cut.
    const int parts = int(tops.size());

    std::vector<int> begin(parts), count(parts);
    int q = 0;
    for (int i = 0; i < parts; i++) {
        int end;
        // Indices take precedence when both keys are given.
        if (!indices.empty()) {
            // The last part runs to the end of the axis, so one index fewer than the number of
            // outputs is enough.
            if (i == parts - 1) {
                end = length;
            } else {
                if (i >= int(indices.size()))
                    return Status::error(std::to_string(indices.size()) + " indices (key 2) for " +
                                         std::to_string(parts) + " outputs");
                // A negative index counts from the end: -3 on an axis of 10 ends the part at 7.
                end = indices[i] < 0 ? indices[i] + length : indices[i];
            }
        } else {
            if (int(slices.size()) != parts)
                return Status::error(std::to_string(slices.size()) + " slices (key 0) for " + std::to_string(parts) +
                                     " outputs");
            // The share is recomputed from what is left, so the remainder falls to later parts:
            // three even shares of 10 give 3, 3 and 4.
            const int n = slices[i] == even_share ? (length - q) / (parts - i) : slices[i];
            end = q + n;
        }
        // Every part must hold at least one element, which also refuses indices that do not
        // increase and even shares that round down to 0.
        if (end <= q || end > length)
            return Status::error("output " + std::to_string(i) + " would take elements " + std::to_string(q) + ".." +
                                 std::to_string(end) + " of an axis of " + std::to_string(length));
        begin[i] = q;
        count[i] = end - q;
        q = end;
    }

    // Parts along the outermost axis are views of the input's buffer: no copy at all.
    if (k == 0) {
        for (int i = 0; i < parts; i++) {
            tops[i] = in.outer_range(begin[i], count[i]);
            if (tops[i].empty())
                return Status::error("cannot make output " + std::to_string(i));
        }
        return Status::ok();
    }

    const TensorView iv = padded4(view_of(in));
    // Padding to four axes puts the real ones last, so axis 1 of a 3-D tensor is slot 2.
    const int slot = k + 4 - rank;
    for (int i = 0; i < parts; i++) {
        // Only the cut axis differs between parts; the other entries keep the input's sizes.
        sizes[k] = count[i];
        Mat out = make_tensor(rank, sizes);
        if (out.empty())
            return Status::error("cannot allocate output " + std::to_string(i));
        const TensorView ov = padded4(view_of(out));
        // The source pointer is moved to the part's first element, and the output's own size then
        // limits the copy.
        copy_block(in.data() + size_t(begin[i]) * iv.stride[slot], iv.stride, out.data(), ov.stride, ov.size, opt);
        tops[i] = out;
    }
    return Status::ok();
}

} // namespace nn
