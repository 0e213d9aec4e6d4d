// InnerProduct: one matrix-vector product for a vector, a matrix product for rows. Float32
// weights go to OpenBLAS; half-float weights (as most files store them) stay half floats and go
// through gemv_half, which reads half the bytes. A matrix product of many rows reuses each
// weight often enough that converting a block of them to float32 for OpenBLAS pays. With
// several threads a matrix-vector product is split into blocks of outputs, a matrix product into
// blocks of rows, cut where every thread count gives the one-thread bits (ops/blas.h); the bias
// and the activation are applied to each block while it is still in cache.
// The clamps of the sigmoid loop vectorise on the plain instruction set only when the compiler
// may assume that float operations do not trap; the runtime never enables floating-point traps.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-trapping-math")
#endif
#include "nn/layers/inner_product.h"

#include "nn/layers/vector_math.h"
#include "nn/ops/blas.h"
#include "nn/ops/cpu_dispatch.h"
#include "nn/ops/half_gemv.h"
#include "nn/ops/parallel.h"

#include <algorithm>
#include <string>
#include <vector>

namespace nn {

namespace {

// Below this many multiply-adds per thread a split costs more than it saves.
constexpr size_t min_work_per_thread = 64 * 1024;

// Up to this many rows, the rows of a 2-D input are products on the half weights one by one;
// beyond, the weights of a block are converted to float32 once for a matrix product.
constexpr int max_half_rows = 4;

int useful_threads(size_t work, int num_threads, int max_parts)
{
    const size_t by_work = std::max<size_t>(1, work / min_work_per_thread);
    return int(std::min<size_t>({size_t(std::max(1, num_threads)), by_work, size_t(std::max(1, max_parts))}));
}

// The fused sigmoid on the vectorised exp of the Sigmoid layer (format: argument clamped to
// +-88.3762626647949).
NN_ALWAYS_INLINE void sigmoid_in_place_body(float* y, size_t count)
{
    constexpr float limit = 88.3762626647949f;
#pragma omp simd
    for (size_t i = 0; i < count; i++) {
        float v = y[i];
        v = v < -limit ? -limit : v;
        v = v > limit ? limit : v;
        y[i] = 1.f / (1.f + exp_float(-v));
    }
}

NN_MULTIVERSION(void, sigmoid_in_place, (float* y, size_t count), (y, count))

NN_ALWAYS_INLINE void add_bias_body(float* y, size_t count, const float* bias)
{
#pragma omp simd
    for (size_t i = 0; i < count; i++)
        y[i] += bias[i];
}

NN_MULTIVERSION(void, add_bias, (float* y, size_t count, const float* bias), (y, count, bias))

// y[o] = act(y[o] + bias[o]) over one block of outputs; bias may be null.
void bias_activation(float* y, size_t count, const float* bias, const Activation& act)
{
    if (bias)
        add_bias(y, count, bias);
    if (act.type == Activation::Sigmoid)
        sigmoid_in_place(y, count);
    else
        act.apply(y, count);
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
    const int halves_before = wr.float16_arrays;
    Status s = wr.read_tagged(size_t(weight_data_size), weight_data);
    if (!s)
        return s.with_context("weights");
    // Halves pay only where F16C converts them: in plain C the conversion costs more than the
    // bytes it saves, so the plain instruction set keeps the float32 copy for OpenBLAS.
    to_halves_ = wr.float16_arrays > halves_before && ops::active_isa() != ops::Isa::plain;
    if (bias_term) {
        s = wr.read_raw(size_t(num_output), bias_data);
        if (!s)
            return s.with_context("bias");
    }
    return Status::ok();
}

void InnerProduct::prepare()
{
    if (!to_halves_)
        return;
    // Values that came from half floats go back to the same halves exactly.
    weight_half.resize(size_t(weight_data_size));
    ops::floats_to_halves(weight_data.data(), weight_half.data(), weight_half.size());
    weight_data = Mat();
}

Status InnerProduct::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    const Mat& x = bottoms[0];
    Mat& top = tops[0];
    if (x.empty())
        return Status::error("empty input");
    const float* w = weight_data.data();
    const uint16_t* wh = weight_half.empty() ? nullptr : weight_half.data();
    const float* bias = bias_term ? bias_data.data() : nullptr;

    if (x.dims == 2 && x.w == num_input) {
        // Row-wise: Y[h][num_output] = X[h][num_input] · Wᵀ.
        const int rows = x.h;
        top.create(num_output, rows);
        if (top.empty())
            return Status::error("cannot allocate the output");
        const size_t work = size_t(rows) * weight_data_size;
        if (wh && rows <= max_half_rows) {
            const int parts = useful_threads(work, opt.num_threads, num_output / ops::gemv_row_block);
            ops::parallel_for(parts, parts, [&](int part) {
                int o0, o1;
                ops::split_blas_rows(num_output, ops::gemv_row_block, parts, part, o0, o1);
                for (int r = 0; r < rows; r++) {
                    ops::gemv_half(o1 - o0, num_input, wh + size_t(o0) * num_input, size_t(num_input), x.row(r),
                                   top.row(r) + o0);
                    bias_activation(top.row(r) + o0, size_t(o1 - o0), bias ? bias + o0 : nullptr, activation);
                }
            });
            return Status::ok();
        }
        // One product over all outputs, split by rows: a cut between the outputs would give some
        // of them other bits than the one-thread product (ops/blas.h).
        const float* weights = w;
        std::vector<float> converted;
        if (wh) {
            converted.resize(size_t(weight_data_size));
            const int parts = useful_threads(size_t(weight_data_size), opt.num_threads, num_output);
            ops::parallel_for(parts, parts, [&](int part) {
                int o0, o1;
                ops::split_range(num_output, parts, part, o0, o1);
                ops::halves_to_floats(wh + size_t(o0) * num_input, converted.data() + size_t(o0) * num_input,
                                      size_t(o1 - o0) * num_input);
            });
            weights = converted.data();
        }
        const int parts = useful_threads(work, opt.num_threads, ops::blas_row_blocks(rows, ops::gemm_row_block));
        ops::parallel_for(parts, parts, [&](int part) {
            int r0, r1;
            ops::split_blas_rows(rows, ops::gemm_row_block, parts, part, r0, r1);
            if (r0 >= r1)
                return;
            ops::sgemm(false, true, r1 - r0, num_output, num_input, x.row(r0), x.w, weights, num_input, top.row(r0),
                       num_output);
            for (int r = r0; r < r1; r++)
                bias_activation(top.row(r), size_t(num_output), bias, activation);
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
    const int parts = useful_threads(size_t(weight_data_size), opt.num_threads, num_output / ops::gemv_row_block);
    ops::parallel_for(parts, parts, [&](int part) {
        int o0, o1;
        ops::split_blas_rows(num_output, ops::gemv_row_block, parts, part, o0, o1);
        if (wh)
            ops::gemv_half(o1 - o0, num_input, wh + size_t(o0) * num_input, size_t(num_input), v, top.data() + o0);
        else
            ops::sgemv(o1 - o0, num_input, w + size_t(o0) * num_input, num_input, v, top.data() + o0);
        bias_activation(top.data() + o0, size_t(o1 - o0), bias ? bias + o0 : nullptr, activation);
    });
    return Status::ok();
}

} // namespace nn
