// Reduction: every input value is folded into the output cell its kept coordinates name;
// accumulation is float32 in memory order, as the reference does.
#include "nn/layers/reduction.h"

#include "nn/layers/tensor_view.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

namespace nn {

// Folds a tensor of up to four axes along chosen axes into a dense accumulator, then finishes and
// scales each cell. load_param validates the operation and flags, while the axes are resolved in
// forward, where the rank is known. forward turns them into output strides, with 0 for a reduced
// axis, so one loop nest serves all combinations of axes. The work then runs in a fixed sequence:
// fold, finish (mean, root or logarithm), scale by coeff, copy to the output.
Status Reduction::load_param(const ParamDict& pd)
{
    operation = pd.get(0, 0);
    reduce_all = pd.get(1, 1);
    coeff = pd.get(2, 1.f);
    axes = pd.get_ints(3);
    keepdims = pd.get(4, 0);
    const int fixbug0 = pd.get(5, 0);
    if (operation < 0 || operation >= OpCount)
        return Status::error("operation (key 0) must be 0.." + std::to_string(OpCount - 1) + ", got " +
                             std::to_string(operation));
    if (reduce_all != 0 && reduce_all != 1)
        return Status::error("reduce_all (key 1) must be 0 or 1, got " + std::to_string(reduce_all));
    if (keepdims != 0 && keepdims != 1)
        return Status::error("keepdims (key 4) must be 0 or 1, got " + std::to_string(keepdims));
    // Files written before the axes were fixed meant something else by them.
    if (!axes.empty() && fixbug0 != 1)
        return Status::error("axes (key 3) given without fixbug0 (key 5) = 1: the layer line is too old");
    if (axes.size() > 4)
        return Status::error("more than four axes (key 3)");
    return Status::ok();
}

Status Reduction::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    (void)opt;
    const Mat& in = bottoms[0];
    if (in.empty())
        return Status::error("empty input");
    const TensorView v = view_of(in);
    const int rank = v.rank;

    bool reduce[4] = {false, false, false, false};
    // A 1-D input is reduced completely whatever reduce_all and the axes say; in that case the
    // axes are not even range-checked.
    if (rank == 1 || reduce_all) {
        for (int k = 0; k < rank; k++)
            reduce[k] = true;
    } else {
        if (axes.empty())
            return Status::error("reduce_all (key 1) is 0 but no axes (key 3) are given");
        for (int a : axes) {
            const int k = normalize_axis(a, rank);
            if (k < 0)
                return Status::error("axis " + std::to_string(a) + " is out of range for input " + shape_text(in));
            // Naming an axis twice, for instance once from each end, just sets the same flag
            // again.
            reduce[k] = true;
        }
    }

    // Output sizes, and the dense stride each input axis contributes to the output index.
    int out_sizes[4];
    int out_rank = 0;
    size_t out_stride[4] = {0, 0, 0, 0};
    size_t reduced_count = 1;
    size_t step = 1;
    // Walking from the innermost axis outward makes the accumulator dense. For sizes 2 x 3 x 4
    // with axis 1 reduced, the strides become 4, 0, 1, the accumulator has 8 cells and
    // reduced_count is 3.
    for (int k = rank - 1; k >= 0; k--) {
        if (reduce[k]) {
            reduced_count *= size_t(v.size[k]);
        } else {
            out_stride[k] = step;
            step *= size_t(v.size[k]);
        }
    }
    for (int k = 0; k < rank; k++) {
        if (!reduce[k])
            out_sizes[out_rank++] = v.size[k];
        else if (keepdims)
            out_sizes[out_rank++] = 1;
    }
    // When all axes are reduced without keepdims, the result is a 1-D tensor of one element, since
    // a shape needs at least one axis.
    if (out_rank == 0)
        out_sizes[out_rank++] = 1;
    const size_t out_count = step;

    // The starting value is neutral for the operation among finite floats: 0 for the sums, 1 for
    // the product and the opposite end of the range for Max and Min. A Max over nothing but minus
    // infinity therefore yields -FLT_MAX.
    float init = 0.f;
    if (operation == Max)
        init = -FLT_MAX;
    else if (operation == Min)
        init = FLT_MAX;
    else if (operation == Prod)
        init = 1.f;
    std::vector<float> acc(out_count, init);

    const TensorView p = padded4(v);
    // Strides are aligned to the innermost of the four loop axes. A rank 3 input has shift 1,
    // leaving os[0] at 0 for the added outer axis.
    const int shift = 4 - rank;
    size_t os[4] = {0, 0, 0, 0};
    for (int k = 0; k < rank; k++)
        os[k + shift] = out_stride[k];
    const int op = operation;
    // The operation is chosen once, outside the loops; a row folded into a single cell (the
    // innermost axis reduced) keeps its running value in a register. The order of the
    // accumulation is the same either way.
    auto fold = [&](auto combine) {
        for (int i0 = 0; i0 < p.size[0]; i0++)
            for (int i1 = 0; i1 < p.size[1]; i1++)
                for (int i2 = 0; i2 < p.size[2]; i2++) {
                    const float* src = in.data() + i0 * p.stride[0] + i1 * p.stride[1] + i2 * p.stride[2];
                    // Reduced axes have stride 0, so all their positions land on the same
                    // accumulator cell.
                    float* dst = acc.data() + i0 * os[0] + i1 * os[1] + i2 * os[2];
                    const size_t ds = os[3];
                    const int n = p.size[3];
                    if (ds == 0) {
                        float a = dst[0];
                        for (int x = 0; x < n; x++)
                            a = combine(a, src[x]);
                        dst[0] = a;
                    } else {
                        for (int x = 0; x < n; x++)
                            dst[x * ds] = combine(dst[x * ds], src[x]);
                    }
                }
    };
    switch (op) {
    case SumAbs:
    case L1:
        fold([](float a, float value) { return a + std::fabs(value); });
        break;
    case SumSquare:
    case L2:
        fold([](float a, float value) { return a + value * value; });
        break;
    case Max:
        fold([](float a, float value) { return std::max(a, value); });
        break;
    case Min:
        fold([](float a, float value) { return std::min(a, value); });
        break;
    case Prod:
        fold([](float a, float value) { return a * value; });
        break;
    case LogSumExp:
        fold([](float a, float value) { return a + std::exp(value); });
        break;
    // Mean and LogSum accumulate as plain sums; the loop after the switch completes them.
    default: // Sum, Mean, LogSum
        fold([](float a, float value) { return a + value; });
        break;
    }

    for (float& a : acc) {
        // The finishing step comes before coeff, so the factor scales the final value and not the
        // sum under the root or logarithm. L2 over 3 and 4 with coeff 2 goes 9 + 16 = 25, then 5,
        // then 10. For L2, sums below FLT_MIN become exactly 0.
        if (op == Mean)
            a /= float(reduced_count);
        else if (op == L2)
            a = a < FLT_MIN ? 0.f : std::sqrt(a);
        else if (op == LogSum || op == LogSumExp)
            a = std::log(a);
        a *= coeff;
    }

    Mat out = make_tensor(out_rank, out_sizes);
    if (out.empty())
        return Status::error("cannot allocate the output");
    out.copy_from_dense(acc.data());
    tops[0] = out;
    return Status::ok();
}

} // namespace nn
