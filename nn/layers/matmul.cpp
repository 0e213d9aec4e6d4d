// MatMul. In outer-first terms a tensor is (batch..., rows, cols): 2-D [h, w], 3-D [c][h, w],
// 4-D [c, d][h, w]. A 1-D A is one row and a 1-D B one column, and that axis is dropped from
// the result. Batch axes broadcast as in NumPy, aligned at the innermost batch axis.
#include "nn/layers/matmul.h"

#include "nn/ops/blas.h"
#include "nn/ops/parallel.h"

#include <algorithm>
#include <string>
#include <vector>

namespace nn {

namespace {

// Multiplies two tensors as a set of independent matrix products. forward copies both inputs into
// dense Operand buffers, checks the inner sizes, merges the batch axes into one broadcast shape
// and runs one sgemm per output batch in parallel. batch_offset maps an output batch back to the
// matrix each operand supplies, so a broadcast operand is reused instead of expanded. The products
// land in one dense result buffer, which is copied into the output tensor at the end.
struct Operand
{
    std::vector<float> data; // logical order
    std::vector<int> batch;  // outer-first
    int rows = 0;
    int cols = 0;
};

// A 1-D tensor comes out as one row of w values for either operand; forward reinterprets that row
// as a column when it belongs to B. For 1-D and 2-D inputs batch stays empty.
Operand to_operand(const Mat& m)
{
    Operand o;
    o.data.resize(m.total());
    m.copy_to_dense(o.data.data());
    o.rows = m.dims >= 2 ? m.h : 1;
    o.cols = m.w;
    if (m.dims == 3)
        o.batch = {m.c};
    if (m.dims == 4)
        o.batch = {m.c, m.d};
    return o;
}

// Offset of batch `index` (in the broadcast batch shape) into an operand's own batch shape.
size_t batch_offset(const std::vector<int>& out_batch, const std::vector<int>& own, size_t index)
{
    // Peels coordinates off index from the innermost axis outwards. With out_batch {2, 3} and
    // index 4 the coordinates are (1, 1): an operand with batch {3} gets offset 1, and one with
    // batch {2, 1} also gets 1, because its size-1 axis contributes nothing.
    size_t offset = 0;
    size_t stride = 1;
    const size_t lead = out_batch.size() - own.size();
    for (size_t i = out_batch.size(); i-- > 0;) {
        const size_t coord = index % out_batch[i];
        index /= out_batch[i];
        if (i < lead)
            continue;
        const int size = own[i - lead];
        offset += (size == 1 ? 0 : coord) * stride;
        stride *= size_t(size);
    }
    return offset;
}

} // namespace

Status MatMul::load_param(const ParamDict& pd)
{
    trans_b = pd.get(0, 0) != 0;
    return Status::ok();
}

Status MatMul::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    const Mat& am = bottoms[0];
    const Mat& bm = bottoms[1];
    if (am.empty() || bm.empty())
        return Status::error("empty input");
    const Operand a = to_operand(am);
    const Operand b = to_operand(bm);
    const bool a_vector = am.dims == 1;
    const bool b_vector = bm.dims == 1;

    const int m = a.rows;
    const int k = a.cols;
    int kb, n;
    // A 1-D B has no second axis to swap, so trans_b is ignored for it.
    bool transpose_b = trans_b && !b_vector;
    if (b_vector) {
        kb = b.cols; // a column of K
        n = 1;
    } else {
        kb = transpose_b ? b.cols : b.rows;
        n = transpose_b ? b.rows : b.cols;
    }
    if (k != kb)
        return Status::error("A has rows of " + std::to_string(k) + " values but B has " + std::to_string(kb) +
                             " rows (inner sizes differ)");

    std::vector<int> batch(std::max(a.batch.size(), b.batch.size()), 1);
    for (size_t i = 0; i < batch.size(); i++) {
        const size_t from_end = batch.size() - 1 - i;
        const int sa = from_end < a.batch.size() ? a.batch[a.batch.size() - 1 - from_end] : 1;
        const int sb = from_end < b.batch.size() ? b.batch[b.batch.size() - 1 - from_end] : 1;
        if (sa != sb && sa != 1 && sb != 1)
            return Status::error("batch sizes " + std::to_string(sa) + " and " + std::to_string(sb) +
                                 " do not broadcast");
        // The sizes are equal or one of them is 1 here, so the larger is the broadcast size: {4,
        // 1} with {3} gives {4, 3}.
        batch[i] = std::max(sa, sb);
    }
    std::vector<int> shape = batch; // outer-first output shape
    if (!a_vector)
        shape.push_back(m);
    if (!b_vector)
        shape.push_back(n);
    // Two 1-D inputs drop both matrix axes; their dot product is returned as a 1-D tensor of one
    // value.
    if (shape.empty())
        shape.push_back(1);
    if (shape.size() > 4)
        return Status::error("result would have more than 4 axes");

    // With no batch axes the product stays 1, so the loop below still runs once, with offset 0 for
    // both operands.
    size_t batches = 1;
    for (int s : batch)
        batches *= size_t(s);
    std::vector<float> result(batches * m * n);
    const size_t a_size = size_t(m) * k;
    const size_t b_size = size_t(kb) * n;
    const int parts = int(std::min<size_t>(size_t(std::max(1, opt.num_threads)), batches));
    ops::parallel_for(int(batches), parts, [&](int i) {
        const float* ap = a.data.data() + batch_offset(batch, a.batch, size_t(i)) * a_size;
        const float* bp = b.data.data() + batch_offset(batch, b.batch, size_t(i)) * b_size;
        // The leading dimension is B's stored row width, before any transposition. A vector read
        // as a K x 1 matrix has rows of one value.
        const int ldb = b_vector ? 1 : b.cols;
        ops::sgemm(false, transpose_b, m, n, k, ap, k, bp, ldb, result.data() + size_t(i) * m * n, n);
    });

    Mat& top = tops[0];
    // create takes sizes innermost first, the reverse of shape.
    switch (shape.size()) {
    case 1:
        top.create(shape[0]);
        break;
    case 2:
        top.create(shape[1], shape[0]);
        break;
    case 3:
        top.create(shape[2], shape[1], shape[0]);
        break;
    default:
        top.create(shape[3], shape[2], shape[1], shape[0]);
        break;
    }
    if (top.empty())
        return Status::error("cannot allocate the output");
    top.copy_from_dense(result.data());
    return Status::ok();
}

} // namespace nn
