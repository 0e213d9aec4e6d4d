// Crop: works out the box in the input's outer-first axes, checks it lies inside, copies it.
#include "nn/layers/crop.h"

#include "nn/layers/tensor_view.h"

#include <algorithm>
#include <cstring>

namespace nn {

namespace {

// Marks a value as left open. What fills it depends on the path: a start becomes 0, an end becomes
// the axis length, an output size becomes all that remains, and in woffset it says that the
// reference input holds the box as numbers.
constexpr int not_set = -233;

// Per-rank order of the named keys in outer-first axes: 1-D w; 2-D h, w; 3-D c, h, w;
// 4-D c, d, h, w. Indices into {w, h, d, c}.
const int named_axes[5][4] = {{}, {0}, {1, 0}, {3, 1, 0}, {3, 2, 1, 0}};

} // namespace

// Only list lengths and unsupported keys can be checked here. Whether the box fits depends on the
// input shape and is decided in forward.
Status Crop::load_param(const ParamDict& pd)
{
    woffset = pd.get(0, 0);
    hoffset = pd.get(1, 0);
    doffset = pd.get(13, 0);
    coffset = pd.get(2, 0);
    outw = pd.get(3, 0);
    outh = pd.get(4, 0);
    outd = pd.get(14, 0);
    outc = pd.get(5, 0);
    woffset2 = pd.get(6, 0);
    hoffset2 = pd.get(7, 0);
    doffset2 = pd.get(15, 0);
    coffset2 = pd.get(8, 0);
    starts = pd.get_ints(9);
    ends = pd.get_ints(10);
    axes = pd.get_ints(11);
    for (int key : {19, 20, 21})
        if (!pd.get_string(key).empty())
            return Status::error("shape expressions (key " + std::to_string(key) + ") are not supported");
    if (starts.size() > 4 || ends.size() > 4 || axes.size() > 4)
        return Status::error("more than four starts, ends or axes (keys 9-11)");
    if (!starts.empty() && !ends.empty() && starts.size() != ends.size())
        return Status::error("starts (key 9) and ends (key 10) differ in length");
    // One of the two lists may be empty, so the longer one sets how many axes are cut.
    // box_from_slices fills in the missing side.
    const size_t n = std::max(starts.size(), ends.size());
    if (!axes.empty() && axes.size() != n)
        return Status::error("axes (key 11) and starts/ends (keys 9, 10) differ in length");
    return Status::ok();
}

// Writes only the axes that are named. The others keep the full range that forward has put in
// begin and size beforehand.
Status Crop::box_from_slices(const Mat& in, int* begin, int* size) const
{
    int len[4];
    const int rank = outer_sizes(in, len);
    const size_t n = std::max(starts.size(), ends.size());
    for (size_t i = 0; i < n; i++) {
        // Without an axes list, entry i applies to axis i counted from the outermost.
        const int a = axes.empty() ? int(i) : normalize_axis(axes[i], rank);
        if (a < 0 || a >= rank)
            return Status::error("crop axis " + std::to_string(axes.empty() ? int(i) : axes[i]) +
                                 " is out of range for input " + shape_text(in));
        int start = i < starts.size() ? starts[i] : 0;
        int end = i < ends.size() ? ends[i] : not_set;
        if (start == not_set)
            start = 0;
        if (end == not_set)
            end = len[a];
        // A negative start counts back from the end. It is not clamped, so one that reaches past
        // the beginning stays negative and is refused in forward.
        const int offset = start >= 0 ? start : len[a] + start;
        // End 0 means "to the end" in this format, unlike NumPy.
        const int stop = std::min(len[a], end > 0 ? end : len[a] + end);
        // On an axis of length 10, start -3 and end 0 give offset 7 and stop 10, so size 3; end -1
        // would give stop 9 and size 2. An end beyond the axis is cut to its length.
        begin[a] = offset;
        size[a] = stop - offset;
    }
    return Status::ok();
}

Status Crop::box_from_sizes(const Mat& in, int* begin, int* size) const
{
    int len[4];
    const int rank = outer_sizes(in, len);
    const int offsets[4] = {woffset, hoffset, doffset, coffset};
    const int outs[4] = {outw, outh, outd, outc};
    const int margins[4] = {woffset2, hoffset2, doffset2, coffset2};
    for (int a = 0; a < rank; a++) {
        const int named = named_axes[rank][a];
        begin[a] = offsets[named];
        // With width 10, offset 2 and end margin 1, seven values remain. An outw of 5 then gives
        // 5, while an outw of 20 is cut to 7.
        size[a] = len[a] - offsets[named] - margins[named];
        if (outs[named] != not_set)
            size[a] = std::min(outs[named], size[a]);
    }
    return Status::ok();
}

// Sizes come from the shape of the reference and offsets from the keys, unless woffset is not_set,
// when the values of the reference replace both. A reference of another rank gives no channel
// size, so the input's own is used.
Status Crop::box_from_reference(const Mat& in, const Mat& ref, int* begin, int* size) const
{
    int len[4];
    const int rank = outer_sizes(in, len);
    int offsets[4] = {woffset, hoffset, doffset, coffset};
    int outs[4] = {ref.w, ref.h, ref.d, ref.dims == in.dims ? ref.c : in.c};
    if (woffset == not_set) {
        // The reference carries the box itself as int values: offsets then sizes, d only for 4-D.
        const size_t count = rank == 4 ? 8 : 6;
        // The memcpy below reads count values, so a shorter reference has to be refused first.
        if (ref.total() < count)
            return Status::error("the box input " + shape_text(ref) + " does not hold " + std::to_string(count) +
                                 " values");
        // Flattening to one axis puts the values in one run, so a plain copy can read them in
        // order. The copy moves bits without conversion because the elements hold ints, not
        // floats.
        Mat dense = ref.reshape(int(ref.total()));
        std::vector<int> v(count);
        std::memcpy(v.data(), dense.data(), count * sizeof(int));
        if (rank == 4) {
            std::copy(v.begin(), v.begin() + 4, offsets);
            std::copy(v.begin() + 4, v.end(), outs);
        } else {
            // Six values are the w, h, c offsets and then the w, h, c sizes. Depth is not among
            // them and is set to offset 0 and size 1.
            offsets[0] = v[0], offsets[1] = v[1], offsets[2] = 0, offsets[3] = v[2];
            outs[0] = v[3], outs[1] = v[4], outs[2] = 1, outs[3] = v[5];
        }
    }
    for (int a = 0; a < rank; a++) {
        const int named = named_axes[rank][a];
        begin[a] = offsets[named];
        size[a] = outs[named];
    }
    return Status::ok();
}

Status Crop::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    const Mat& in = bottoms[0];
    if (in.empty())
        return Status::error("empty input");
    int len[4];
    const int rank = outer_sizes(in, len);
    int begin[4] = {0, 0, 0, 0};
    // Starts as the whole input, which box_from_slices depends on for axes it does not touch.
    int size[4] = {len[0], len[1], len[2], len[3]};

    // Slices win over sizes, and sizes over a reference. Offsets alone select no path: without
    // sizes or margins, a second input is required.
    const bool by_slices = !starts.empty() || !ends.empty();
    const bool by_sizes = outw || outh || outd || outc || woffset2 || hoffset2 || doffset2 || coffset2;
    Status st;
    if (by_slices) {
        st = box_from_slices(in, begin, size);
    } else if (by_sizes) {
        st = box_from_sizes(in, begin, size);
    } else {
        if (bottoms.size() != 2 || bottoms[1].empty())
            return Status::error("no box is given: neither starts/ends, sizes, nor a reference input");
        st = box_from_reference(in, bottoms[1], begin, size);
    }
    if (!st)
        return st;
    // The three box functions do not check their results, so this loop is what keeps copy_block
    // inside the input. It must stay ahead of the offset computation.
    for (int a = 0; a < rank; a++)
        if (begin[a] < 0 || size[a] <= 0 || long(begin[a]) + size[a] > len[a])
            return Status::error("the box on axis " + std::to_string(a) + " (from " + std::to_string(begin[a]) + ", " +
                                 std::to_string(size[a]) + " long) does not fit input " + shape_text(in));

    // The box has been shown to fit, so a size equal to the full length on each axis forces every
    // begin to 0, and the input itself is the answer.
    if (std::equal(size, size + rank, len)) {
        tops[0] = in;
        return Status::ok();
    }
    Mat out = make_tensor(rank, size);
    if (out.empty())
        return Status::error("cannot allocate the output");
    const TensorView iv = padded4(view_of(in));
    const TensorView ov = padded4(view_of(out));
    size_t offset = 0;
    // Moves the source start to the first element of the box. Axes shift by 4 - rank to match the
    // padded view, so a rank-2 box uses slots 2 and 3.
    for (int a = 0; a < rank; a++)
        offset += size_t(begin[a]) * iv.stride[a + 4 - rank];
    // The box size is taken from the output view, while each side steps by its own strides.
    copy_block(in.data() + offset, iv.stride, out.data(), ov.stride, ov.size, opt);
    tops[0] = out;
    return Status::ok();
}

} // namespace nn
