// Convolution layer: keys, weights, and the choice between stored and dynamic weights.
#include "nn/layers/convolution.h"

#include "nn/ops/bias_activation.h"
#include "nn/ops/blas.h"
#include "nn/ops/convolution.h"

#include <cstdint>
#include <string>
#include <vector>

namespace nn {

Status Convolution::load_common(const ParamDict& pd, bool grouped)
{
    return ops::load_conv_params(pd, grouped, params);
}

Status Convolution::load_param(const ParamDict& pd)
{
    return load_common(pd, false);
}

// Fills weight_data, then bias_data, in the order the file stores them, and derives in_channels_,
// which prepare needs. A failed read returns at once, with the name of the array added to the
// error.
Status Convolution::load_model(WeightReader& wr)
{
    // Dynamic weights arrive as inputs of forward, so nothing is read from the file and
    // in_channels_ stays 0.
    if (params.dynamic_weight)
        return Status::ok();
    Status s = wr.read_tagged(size_t(params.weight_data_size), weight_data);
    if (!s)
        return s.with_context("weights");
    if (params.bias_term) {
        s = wr.read_raw(size_t(params.num_output), bias_data);
        if (!s)
            return s.with_context("bias");
    }
    // In 64 bits, and checked here rather than trusted from the key checks: each factor comes
    // from the file, and their int product can wrap to zero.
    const int64_t per_input = int64_t(params.num_output) * params.kernel_w * params.kernel_h;
    // The test for per_input <= 0 must come first: a zero here would make the remainder a division
    // by zero.
    if (per_input <= 0 || params.weight_data_size % per_input != 0)
        return Status::error("weight_data_size " + std::to_string(params.weight_data_size) +
                             " is not a multiple of num_output x kernel_w x kernel_h = " + std::to_string(per_input));
    // With 16 outputs and a 3x3 kernel per_input is 144, so 432 weights give 3 input channels. For
    // grouped weights this is the count per group.
    in_channels_ = int(params.weight_data_size / per_input);
    return Status::ok();
}

void Convolution::prepare()
{
    // in_channels_ and weight_data are valid only after load_model has read stored weights; with
    // dynamic weights both are unset, so prepared stays as constructed.
    if (!params.dynamic_weight)
        ops::prepare_weights(params, in_channels_, weight_data.data(), prepared);
}

Status Convolution::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    // convolution_forward indexes bottoms[0], and bottoms[1] with dynamic weights, without
    // checking the count itself.
    if (int(bottoms.size()) < min_inputs() || int(bottoms.size()) > max_inputs())
        return Status::error("takes " + std::to_string(min_inputs()) + " to " + std::to_string(max_inputs()) +
                             " inputs, got " + std::to_string(bottoms.size()));
    return convolution_forward(params, weight_data, bias_data, prepared, bottoms, tops[0], opt);
}

namespace {

// A 1-D input with a 1x1 kernel: the old way of writing an inner product.
Status vector_convolution(const ops::ConvParams& p, const Mat& x, const float* weights, size_t weight_count,
                          const float* bias, Mat& top)
{
    // Each output needs one weight per input value: 10 outputs on 512 values take exactly 5120.
    // The product is formed in size_t so that it cannot wrap as an int.
    if (weight_count != size_t(p.num_output) * size_t(x.w))
        return Status::error("1-D input of " + std::to_string(x.w) + " values does not fit " +
                             std::to_string(weight_count) + " weights for " + std::to_string(p.num_output) +
                             " outputs");
    top.create(p.num_output);
    if (top.empty())
        return Status::error("cannot allocate the output");
    // The weights are a dense matrix with one row of x.w values per output, so top[o] is the dot
    // product of row o and x.
    ops::sgemv(p.num_output, x.w, weights, x.w, x.data(), top.data());
    // Called on one value at a time because each output has its own bias; without a bias the
    // activation still has to run, with 0 added.
    for (int o = 0; o < p.num_output; o++)
        ops::bias_activation(top.data() + o, 1, bias ? bias[o] : 0.f, p.activation);
    return Status::ok();
}

} // namespace

// Picks the weight source, then the matrix-vector path for a 1-D input with a 1x1 kernel or
// ops::convolution for the rest. The caller must have checked the number of inputs.
Status convolution_forward(const ops::ConvParams& p, const Mat& weight_data, const Mat& bias_data,
                           const ops::PreparedWeights& prepared, const std::vector<Mat>& bottoms, Mat& top,
                           const Option& opt)
{
    const Mat& x = bottoms[0];
    if (x.empty())
        return Status::error("empty input");
    if (!p.dynamic_weight) {
        const float* bias = p.bias_term ? bias_data.data() : nullptr;
        if (x.dims == 1 && p.kernel_w == 1 && p.kernel_h == 1)
            return vector_convolution(p, x, weight_data.data(), weight_data.total(), bias, top);
        return ops::convolution(x, p, p.kernel_w, p.kernel_h, weight_data.data(), weight_data.total(), bias, top, opt,
                                &prepared);
    }

    // The weight blob is [w=kw, h=kh, d=in_c/group, c=num_output]: the stored layout, so a
    // dense copy is all it needs.
    const Mat& w = bottoms[1];
    if (w.empty())
        return Status::error("empty weight input");
    // A 3-D weight blob is accepted as one with d = 1, a single input channel per group.
    if (w.dims < 3 || w.c != p.num_output)
        return Status::error("weight input must be [kernel_w, kernel_h, in_c, num_output] with num_output " +
                             std::to_string(p.num_output) + ", got " + std::to_string(w.dims) +
                             "-D with c=" + std::to_string(w.c));
    // These sizes come from a tensor at run time, so no check made while loading the keys has
    // bounded them.
    if (w.w > ops::max_window_key || w.h > ops::max_window_key)
        return Status::error("weight input has a kernel of " + std::to_string(w.w) + "x" + std::to_string(w.h));
    // Channels of a Mat lie cstep apart, which may exceed their size, while the kernels expect
    // packed weights. The copy is local, so concurrent forwards share nothing.
    std::vector<float> weights(w.total());
    w.copy_to_dense(weights.data());
    std::vector<float> bias;
    // Here the presence of a third input decides whether there is a bias; bias_term is not
    // consulted.
    if (bottoms.size() >= 3) {
        const Mat& b = bottoms[2];
        if (b.total() != size_t(p.num_output))
            return Status::error("bias input has " + std::to_string(b.total()) + " values, num_output is " +
                                 std::to_string(p.num_output));
        bias.resize(b.total());
        b.copy_to_dense(bias.data());
    }
    const float* bias_ptr = bias.empty() ? nullptr : bias.data();
    if (x.dims == 1 && w.w == 1 && w.h == 1)
        return vector_convolution(p, x, weights.data(), weights.size(), bias_ptr, top);
    // The kernel size is taken from the weight blob rather than from the keys, and no prepared
    // weights are passed, since those are built from stored weights only.
    return ops::convolution(x, p, w.w, w.h, weights.data(), weights.size(), bias_ptr, top, opt);
}

} // namespace nn
