// Reshape: resolve the target shape, then let Mat::reshape keep the order (it
// shares the buffer when no channel gaps are in the way).
#include "nn/layers/reshape.h"

#include "nn/layers/tensor_view.h"

namespace nn {

namespace {

// Turns the four size keys into a concrete shape holding exactly as many values as the input.
// load_param settles the rank and refuses shapes that could not be resolved for any input. forward
// then fills in copied and inferred sizes, compares the product with the input's total and
// reshapes.
constexpr int absent = -233;

} // namespace

Status Reshape::load_param(const ParamDict& pd)
{
    w = pd.get(0, absent);
    h = pd.get(1, absent);
    d = pd.get(11, absent);
    c = pd.get(2, absent);
    if (!pd.get_string(6).empty())
        return Status::error("shape expressions (key 6) are not supported");
    // Keys 12/13 describe the batch axis to batch-aware builds; 12=0 13=233 (no batch axis
    // moved) is what converters write for batch-free tensors.
    if ((pd.has(12) && pd.get(12, 0) != 0) || (pd.has(13) && pd.get(13, 233) != 233))
        return Status::error("batch axes (keys 12, 13) are not supported");
    if (w == absent)
        return Status::error("w (key 0) must be given");
    // The first axis missing in the order h, c, d fixes the rank, and the axes after it are
    // ignored: w and h without c give rank 2.
    rank = h == absent ? 1 : (c == absent ? 2 : (d == absent ? 3 : 4));
    const int used[4] = {w, h, d, c};
    const bool in_use[4] = {true, rank >= 2, rank == 4, rank >= 3};
    int minus_ones = 0;
    for (int i = 0; i < 4; i++) {
        // Unused axes still hold -233, which the negative-size test below would reject.
        if (!in_use[i])
            continue;
        if (used[i] == -1)
            minus_ones++;
        else if (used[i] < 0)
            return Status::error("size " + std::to_string(used[i]) + " in the target shape makes no sense");
    }
    if (minus_ones > 1)
        return Status::error("more than one size of -1 in the target shape");
    return Status::ok();
}

Status Reshape::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    (void)opt;
    const Mat& in = bottoms[0];
    if (in.empty())
        return Status::error("empty input");
    // Same-named axes: 0 copies in.w for w, in.h for h and so on.
    long sizes[4] = {w, h, d, c};
    const long from_input[4] = {in.w, in.h, in.d, in.c};
    const bool in_use[4] = {true, rank >= 2, rank == 4, rank >= 3};
    const long total = long(in.total());
    long known = 1;
    int free_axis = -1;
    for (int i = 0; i < 4; i++) {
        if (!in_use[i]) {
            sizes[i] = 1;
            continue;
        }
        if (sizes[i] == 0)
            sizes[i] = from_input[i];
        if (sizes[i] == -1)
            free_axis = i;
        else
            known *= sizes[i];
        // Stopping here keeps the product from growing further. Sizes not yet resolved do no harm,
        // since a product above the total fails the check below in either branch.
        if (known > total)
            break;
    }
    // For 24 values and a target of w = 4, h = -1, c = 2, known is 8 and h becomes 3.
    if (free_axis >= 0 && known > 0 && total % known == 0)
        sizes[free_axis] = total / known;
    // An inferred axis needs an exact division, while a fully given shape must match the total
    // exactly.
    if (free_axis >= 0 ? (known <= 0 || total % known != 0) : known != total)
        return Status::error("input " + shape_text(in) + " (" + std::to_string(total) +
                             " values) cannot take the target shape");

    Mat out;
    switch (rank) {
    case 1:
        out = in.reshape(int(sizes[0]));
        break;
    case 2:
        out = in.reshape(int(sizes[0]), int(sizes[1]));
        break;
    case 3:
        // sizes is ordered w, h, d, c, so the channel count of a 3-D shape is entry 3; entry 2 is
        // the unused depth.
        out = in.reshape(int(sizes[0]), int(sizes[1]), int(sizes[3]));
        break;
    default:
        out = in.reshape(int(sizes[0]), int(sizes[1]), int(sizes[2]), int(sizes[3]));
        break;
    }
    if (out.empty())
        return Status::error("cannot allocate the output");
    tops[0] = out;
    return Status::ok();
}

} // namespace nn
