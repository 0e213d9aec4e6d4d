// InnerProduct on OpenBLAS: one matrix-vector product for a vector, a matrix product for rows.
// With several threads the outputs are split into blocks, one product per block.
#include "nn/layers/inner_product.h"

#include "nn/ops/bias_activation.h"
#include "nn/ops/blas.h"
#include "nn/ops/parallel.h"

#include <algorithm>
#include <string>
#include <vector>

namespace nn {

namespace {

// Below this many multiply-adds per thread a split costs more than it saves.
constexpr size_t min_work_per_thread = 64 * 1024;

int useful_threads(size_t work, int num_threads, int max_parts)
{
    const size_t by_work = std::max<size_t>(1, work / min_work_per_thread);
    return int(std::min<size_t>({size_t(std::max(1, num_threads)), by_work, size_t(std::max(1, max_parts))}));
}

} // namespace

Status InnerProduct::load_param(const ParamDict& pd)
{
    num_output = pd.get(0, 0);
    bias_term = pd.get(1, 0) != 0;
    weight_data_size = pd.get(2, 0);
    const int int8_scale_term = pd.get(8, 0);
    if (int8_scale_term != 0)
        return Status::error("int8-quantised inner product (8=" + std::to_string(int8_scale_term) +
                             ") is not supported; convert the model with float weights");
    Status s = load_activation(pd, activation);
    if (!s)
        return s;
    if (num_output <= 0 || size_t(num_output) > Mat::max_elements)
        return Status::error("num_output 0=" + std::to_string(num_output) + " is out of range");
    if (weight_data_size <= 0 || size_t(weight_data_size) > Mat::max_elements)
        return Status::error("weight_data_size 2=" + std::to_string(weight_data_size) + " is out of range");
    if (weight_data_size % num_output != 0)
        return Status::error("weight_data_size 2=" + std::to_string(weight_data_size) +
                             " is not a multiple of num_output 0=" + std::to_string(num_output));
    num_input = weight_data_size / num_output;
    return Status::ok();
}

Status InnerProduct::load_model(WeightReader& wr)
{
    Status s = wr.read_tagged(size_t(weight_data_size), weight_data);
    if (!s)
        return s.with_context("weights");
    if (bias_term) {
        s = wr.read_raw(size_t(num_output), bias_data);
        if (!s)
            return s.with_context("bias");
    }
    return Status::ok();
}

Status InnerProduct::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    const Mat& x = bottoms[0];
    Mat& top = tops[0];
    if (x.empty())
        return Status::error("empty input");
    const float* w = weight_data.data();
    const float* bias = bias_term ? bias_data.data() : nullptr;

    if (x.dims == 2 && x.w == num_input) {
        // Row-wise: Y[h][num_output] = X[h][num_input] · Wᵀ.
        const int rows = x.h;
        top.create(num_output, rows);
        if (top.empty())
            return Status::error("cannot allocate the output");
        const int parts = useful_threads(size_t(rows) * weight_data_size, opt.num_threads, num_output / 16);
        ops::parallel_for(parts, parts, [&](int part) {
            int o0, o1;
            ops::split_range(num_output, parts, part, o0, o1);
            ops::sgemm(false, true, rows, o1 - o0, num_input, x.data(), x.w, w + size_t(o0) * num_input, num_input,
                       top.data() + o0, num_output);
            for (int r = 0; r < rows; r++) {
                float* y = top.row(r);
                for (int o = o0; o < o1; o++)
                    ops::bias_activation(y + o, 1, bias ? bias[o] : 0.f, activation);
            }
        });
        return Status::ok();
    }

    if (x.total() != size_t(num_input))
        return Status::error("input has " + std::to_string(x.total()) + " values (" + std::to_string(x.w) + "x" +
                             std::to_string(x.h) + "x" + std::to_string(x.d) + "x" + std::to_string(x.c) +
                             "), the weights expect " + std::to_string(num_input));
    std::vector<float> dense;
    const float* v = x.data();
    if (x.c > 1 && x.cstep != x.plane_size()) {
        dense.resize(x.total());
        x.copy_to_dense(dense.data());
        v = dense.data();
    }
    top.create(num_output);
    if (top.empty())
        return Status::error("cannot allocate the output");
    const int parts = useful_threads(size_t(weight_data_size), opt.num_threads, num_output / 16);
    ops::parallel_for(parts, parts, [&](int part) {
        int o0, o1;
        ops::split_range(num_output, parts, part, o0, o1);
        ops::sgemv(o1 - o0, num_input, w + size_t(o0) * num_input, num_input, v, top.data() + o0);
        for (int o = o0; o < o1; o++)
            ops::bias_activation(top.data() + o, 1, bias ? bias[o] : 0.f, activation);
    });
    return Status::ok();
}

} // namespace nn
