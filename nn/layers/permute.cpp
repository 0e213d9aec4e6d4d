// Permute: a block copy whose source strides are the input's, permuted.
#include "nn/layers/permute.h"

#include "nn/layers/tensor_view.h"

#include <algorithm>
#include <numeric>

namespace nn {

// Reorders the axes of a tensor. load_param keeps an order number, which forward turns into a
// permutation of the input's axes. The input's strides are then rearranged into output axis order,
// so a single strided block copy fills the output. Order 0 is the identity and needs no copy loop.
Status Permute::load_param(const ParamDict& pd)
{
    order_type = pd.get(0, 0);
    // 4! orders for the largest rank; the rank of the input decides the real limit.
    if (order_type < 0 || order_type >= 24)
        return Status::error("order_type (key 0) must be 0..23, got " + std::to_string(order_type));
    return Status::ok();
}

Status Permute::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    const Mat& in = bottoms[0];
    if (in.empty())
        return Status::error("empty input");
    const int rank = in.dims;
    int orders = 1;
    // Counts rank!, the number of valid orders: 6 for a 3-D input.
    for (int i = 2; i <= rank; i++)
        orders *= i;
    if (order_type >= orders)
        return Status::error("order_type " + std::to_string(order_type) + " does not exist for a " +
                             std::to_string(rank) + "-D input (0.." + std::to_string(orders - 1) + ")");
    if (order_type == 0) {
        tops[0] = in;
        return Status::ok();
    }
    int perm[4];
    std::iota(perm, perm + rank, 0);
    // Orders are numbered lexicographically. For rank 3, order 3 steps through 021 and 102 to 120,
    // so output axis 0 takes input axis 1.
    for (int i = 0; i < order_type; i++)
        std::next_permutation(perm, perm + rank);

    const TensorView iv = view_of(in);
    int out_sizes[4];
    TensorView src; // input strides in output axis order
    src.rank = rank;
    for (int i = 0; i < rank; i++) {
        out_sizes[i] = iv.size[perm[i]];
        src.size[i] = iv.size[perm[i]];
        src.stride[i] = iv.stride[perm[i]];
    }
    Mat out = make_tensor(rank, out_sizes);
    if (out.empty())
        return Status::error("cannot allocate the output");
    // Both views are padded to four axes so that one copy handles every rank.
    const TensorView sp = padded4(src);
    const TensorView ov = padded4(view_of(out));
    copy_block(in.data(), sp.stride, out.data(), ov.stride, ov.size, opt);
    tops[0] = out;
    return Status::ok();
}

} // namespace nn
