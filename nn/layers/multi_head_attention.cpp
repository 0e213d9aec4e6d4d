// Attention: three projections (OpenBLAS), then per head the scores Q_h·K_hᵀ plus the mask,
// a row softmax and the weighted sum of V_h, then the output projection. Heads run in parallel.
#include "nn/layers/multi_head_attention.h"

#include "nn/ops/blas.h"
#include "nn/ops/parallel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace nn {

namespace {

// Y[rows][out] = X[rows][in] · Wᵀ + b (dense X).
void project(const std::vector<float>& x, int rows, int in, const Mat& w, const Mat& b, int out, std::vector<float>& y)
{
    // w holds one row of `in` weights per output feature, hence the transposed second operand with
    // leading dimension `in`. b must hold `out` values, one added to each column of y.
    y.resize(size_t(rows) * out);
    ops::sgemm(false, true, rows, out, in, x.data(), in, w.data(), in, y.data(), out);
    for (int r = 0; r < rows; r++)
        for (int o = 0; o < out; o++)
            y[size_t(r) * out + o] += b[o];
}

// Gives a contiguous copy, so the BLAS calls can use the plain row width as leading dimension.
std::vector<float> dense_of(const Mat& m)
{
    std::vector<float> v(m.total());
    m.copy_to_dense(v.data());
    return v;
}

} // namespace

// embed_dim has to be read before kdim and vdim, which default to it. qdim has no key of its own
// and follows from the weight count: embed_dim 8 with weight_data_size 48 gives qdim 6.
Status MultiHeadAttention::load_param(const ParamDict& pd)
{
    embed_dim = pd.get(0, 0);
    num_heads = pd.get(1, 1);
    weight_data_size = pd.get(2, 0);
    kdim = pd.get(3, embed_dim);
    vdim = pd.get(4, embed_dim);
    attn_mask = pd.get(5, 0) != 0;
    const int kv_cache = pd.get(7, 0);
    const int quantize_term = pd.get(18, 0);
    if (quantize_term != 0)
        return Status::error("int8-quantised attention (18=" + std::to_string(quantize_term) + ") is not supported");
    if (kv_cache != 0)
        return Status::error("attention with a key/value cache (7=" + std::to_string(kv_cache) + ") is not supported");
    // The limit is held in 64 bits so that the kdim and vdim products below are formed and
    // compared without int overflow.
    const int64_t limit = int64_t(Mat::max_elements);
    if (embed_dim <= 0 || embed_dim > limit)
        return Status::error("embed_dim 0=" + std::to_string(embed_dim) + " is out of range");
    // The sign test comes first so that the modulo never divides by zero; the next check relies in
    // the same way on embed_dim being positive already.
    if (num_heads <= 0 || embed_dim % num_heads != 0)
        return Status::error("num_heads 1=" + std::to_string(num_heads) +
                             " does not divide embed_dim 0=" + std::to_string(embed_dim));
    if (weight_data_size <= 0 || weight_data_size % embed_dim != 0)
        return Status::error("weight_data_size 2=" + std::to_string(weight_data_size) +
                             " is not a positive multiple of embed_dim 0=" + std::to_string(embed_dim));
    if (kdim <= 0 || vdim <= 0 || int64_t(kdim) * embed_dim > limit || int64_t(vdim) * embed_dim > limit)
        return Status::error("kdim 3=" + std::to_string(kdim) + " / vdim 4=" + std::to_string(vdim) +
                             " are out of range");
    qdim = weight_data_size / embed_dim;
    // The default scale uses the integer head size, as the format does.
    const int head_dim = embed_dim / num_heads;
    // With embed_dim 8 and 2 heads, head_dim is 4 and the default scale is 0.5.
    scale = pd.get(6, 1.f / std::sqrt(float(head_dim)));
    return Status::ok();
}

// Needs the sizes from load_param. The reader is consumed in sequence, so the order query, key,
// value, output, each with weights before bias, is part of the file layout. Weights are read as
// tagged and biases as raw. The output projection runs from embed_dim back to qdim, so its bias
// has qdim values, not embed_dim.
Status MultiHeadAttention::load_model(WeightReader& wr)
{
    const size_t e = size_t(embed_dim);
    Status s;
    if (!(s = wr.read_tagged(e * qdim, q_weight)) || !(s = wr.read_raw(e, q_bias)))
        return s.with_context("query projection");
    if (!(s = wr.read_tagged(e * kdim, k_weight)) || !(s = wr.read_raw(e, k_bias)))
        return s.with_context("key projection");
    if (!(s = wr.read_tagged(e * vdim, v_weight)) || !(s = wr.read_raw(e, v_bias)))
        return s.with_context("value projection");
    if (!(s = wr.read_tagged(size_t(qdim) * e, out_weight)) || !(s = wr.read_raw(size_t(qdim), out_bias)))
        return s.with_context("output projection");
    return Status::ok();
}

Status MultiHeadAttention::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    if (int(bottoms.size()) < min_inputs() || int(bottoms.size()) > max_inputs())
        return Status::error("takes " + std::to_string(min_inputs()) + " to " + std::to_string(max_inputs()) +
                             " inputs, got " + std::to_string(bottoms.size()));
    // The mask is the last input and is not counted as a sequence. With attn_mask set, two inputs
    // therefore mean q plus mask, and keys and values both fall back to q; three mean q, k and
    // mask, with v taken from k.
    const size_t sequences = bottoms.size() - (attn_mask ? 1 : 0);
    const Mat& q_in = bottoms[0];
    const Mat& k_in = sequences >= 2 ? bottoms[1] : q_in;
    const Mat& v_in = sequences == 3 ? bottoms[2] : k_in;
    for (const Mat* m : {&q_in, &k_in, &v_in}) {
        if (m->empty())
            return Status::error("empty input");
        if (m->dims != 2)
            return Status::error("sequence inputs must be 2-D [features, positions], got " + std::to_string(m->dims) +
                                 "-D");
    }
    if (q_in.w != qdim || k_in.w != kdim || v_in.w != vdim)
        return Status::error("input widths q=" + std::to_string(q_in.w) + " k=" + std::to_string(k_in.w) +
                             " v=" + std::to_string(v_in.w) + " do not match the projections (" + std::to_string(qdim) +
                             ", " + std::to_string(kdim) + ", " + std::to_string(vdim) + ")");
    // Each score column belongs to one key position and weights the value at the same position, so
    // the two lengths must match.
    if (k_in.h != v_in.h)
        return Status::error("key and value sequences differ in length (" + std::to_string(k_in.h) + " and " +
                             std::to_string(v_in.h) + ")");
    const int lq = q_in.h;
    const int lk = k_in.h;
    const int e = embed_dim;
    const int head_dim = e / num_heads;

    const float* mask = nullptr;
    bool mask_per_head = false;
    // Declared outside the branch because mask points into this buffer, which has to outlive the
    // parallel loop.
    std::vector<float> mask_dense;
    if (attn_mask) {
        const Mat& mm = bottoms.back();
        // A 2-D mask serves all heads; a 3-D mask carries one lq x lk plane per head.
        const bool shared = mm.dims == 2 && mm.w == lk && mm.h == lq;
        mask_per_head = mm.dims == 3 && mm.w == lk && mm.h == lq && mm.c == num_heads;
        if (mm.empty() || (!shared && !mask_per_head))
            return Status::error("attention mask must be [" + std::to_string(lk) + ", " + std::to_string(lq) +
                                 "] or [" + std::to_string(lk) + ", " + std::to_string(lq) + ", " +
                                 std::to_string(num_heads) + "]");
        mask_dense = dense_of(mm);
        mask = mask_dense.data();
    }

    std::vector<float> q, k, v;
    project(dense_of(q_in), lq, qdim, q_weight, q_bias, e, q);
    project(dense_of(k_in), lk, kdim, k_weight, k_bias, e, k);
    project(dense_of(v_in), lk, vdim, v_weight, v_bias, e, v);
    // Scaling Q once has the same effect as scaling the scores of every head, since (s·Q)·Kᵀ =
    // s·(Q·Kᵀ). The mask is added afterwards and so stays unscaled.
    for (float& x : q)
        x *= scale;

    std::vector<float> attended(size_t(lq) * e);
    // The work estimate is formed in double, as the product of four sizes could overflow an int.
    const double work = double(lq) * lk * e * 2;
    ops::parallel_for(num_heads, ops::threads_for(work, opt.num_threads), [&](int head) {
        const int f0 = head * head_dim;
        std::vector<float> scores(size_t(lq) * lk);
        // scores = Q_h · K_hᵀ; the head's features are a column block of Q and K.
        ops::sgemm(false, true, lq, lk, head_dim, q.data() + f0, e, k.data() + f0, e, scores.data(), lk);
        // A per-head mask is advanced by whole lq x lk planes; a shared one starts at the same
        // place for each head.
        const float* head_mask = mask ? mask + (mask_per_head ? size_t(head) * lq * lk : 0) : nullptr;
        for (int i = 0; i < lq; i++) {
            float* row = scores.data() + size_t(i) * lk;
            if (head_mask)
                for (int j = 0; j < lk; j++)
                    row[j] += head_mask[size_t(i) * lk + j];
            // Subtracting the row maximum leaves the softmax unchanged but makes the largest
            // exponent 0. Finite scores of 1000 and 999 become exp(0) = 1 and exp(-1) = 0.368,
            // where exp(1000) would overflow a float; their sum is then at least 1, so the
            // division is well defined.
            float max = row[0];
            for (int j = 1; j < lk; j++)
                max = std::max(max, row[j]);
            float sum = 0.f;
            for (int j = 0; j < lk; j++) {
                row[j] = std::exp(row[j] - max);
                sum += row[j];
            }
            for (int j = 0; j < lk; j++)
                row[j] /= sum;
        }
        // Each head writes only columns f0 to f0 + head_dim - 1 of attended, so the parallel tasks
        // never touch the same element. The leading dimension e steps over the columns of the
        // other heads.
        ops::sgemm(false, false, lq, head_dim, lk, scores.data(), lk, v.data() + f0, e, attended.data() + f0, e);
    });

    Mat& top = tops[0];
    // The result has the query's shape: one row per query position, and qdim features rather than
    // embed_dim.
    top.create(qdim, lq);
    if (top.empty())
        return Status::error("cannot allocate the output");
    std::vector<float> out;
    project(attended, lq, e, out_weight, out_bias, qdim, out);
    top.copy_from_dense(out.data());
    return Status::ok();
}

} // namespace nn
