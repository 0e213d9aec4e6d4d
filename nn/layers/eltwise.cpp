// Eltwise: folds the inputs one after another into the output, channel chunk by chunk.
#include "nn/layers/eltwise.h"

#include "nn/layers/elementwise.h"
#include "nn/layers/tensor_view.h"

#include <algorithm>

namespace nn {

// Combines two or more equally shaped tensors value by value into a new one. load_param fixes the
// operation and the optional weights, whose number can be checked only in forward, where the input
// count is known. After the shape checks, forward splits the output into chunks; each chunk starts
// from the first input and folds in the others in order.
Status Eltwise::load_param(const ParamDict& pd)
{
    op_type = pd.get(0, 0);
    coeffs = pd.get_floats(1);
    if (op_type < Prod || op_type > Max)
        return Status::error("op_type (key 0) must be 0 (product), 1 (sum) or 2 (max), got " + std::to_string(op_type));
    return Status::ok();
}

Status Eltwise::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    if (bottoms.size() < 2)
        return Status::error("at least two inputs are needed");
    const Mat& first = bottoms[0];
    for (const Mat& m : bottoms) {
        if (m.empty())
            return Status::error("empty input");
        if (m.dims != first.dims || m.w != first.w || m.h != first.h || m.d != first.d || m.c != first.c)
            return Status::error("inputs " + shape_text(first) + " and " + shape_text(m) + " differ in shape");
    }
    // Coefficients are ignored for product and maximum. For a sum there must be one per input:
    // with weights 0.5 and 2, values 1 and 3 give 0.5 + 6 = 6.5.
    const bool weighted = op_type == Sum && !coeffs.empty();
    if (weighted && coeffs.size() != bottoms.size())
        return Status::error(std::to_string(coeffs.size()) + " coefficients (key 1) for " +
                             std::to_string(bottoms.size()) + " inputs");

    Mat out;
    out.create_like(first);
    if (out.empty())
        return Status::error("cannot allocate the output");
    const int op = op_type;
    const std::vector<float>& w = coeffs;
    // Each task runs through the whole input list for its own range, so tasks write disjoint parts
    // of the output and need no locking.
    for_each_chunk(out, opt, [&](int q, size_t begin, size_t end) {
        float* po = out.channel(q);
        const float* p0 = bottoms[0].channel(q);
        const float w0 = weighted ? w[0] : 1.f;
        for (size_t i = begin; i < end; i++)
            po[i] = weighted ? p0[i] * w0 : p0[i];
        for (size_t k = 1; k < bottoms.size(); k++) {
            const float* pk = bottoms[k].channel(q);
            if (op == Prod) {
                for (size_t i = begin; i < end; i++)
                    po[i] *= pk[i];
            } else if (op == Max) {
                for (size_t i = begin; i < end; i++)
                    po[i] = std::max(po[i], pk[i]);
            } else if (weighted) {
                const float wk = w[k];
                for (size_t i = begin; i < end; i++)
                    po[i] += pk[i] * wk;
            } else {
                for (size_t i = begin; i < end; i++)
                    po[i] += pk[i];
            }
        }
    });
    tops[0] = out;
    return Status::ok();
}

} // namespace nn
