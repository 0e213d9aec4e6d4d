// Scale with stored or input-provided per-channel factors.
#include "nn/layers/scale.h"

#include "nn/layers/elementwise.h"
#include "nn/layers/tensor_view.h"

namespace nn {

namespace {

// Multiplies each parameter slice of the input by its own factor and adds an optional offset. The
// factors come either from the weights, read by load_model after load_param has set their count,
// or from the second input at run time. Both sources end up as one contiguous array in forward, so
// a single loop serves them.
constexpr int scale_from_input = -233;

} // namespace

Status Scale::load_param(const ParamDict& pd)
{
    scale_data_size = pd.get(0, 0);
    bias_term = pd.get(1, 0);
    if (bias_term != 0 && bias_term != 1)
        return Status::error("bias_term (key 1) must be 0 or 1, got " + std::to_string(bias_term));
    // Tested before the range check, which would otherwise have to make room for this negative
    // marker.
    if (scale_data_size == scale_from_input) {
        // Nothing is read from the weights file in this mode, so there is no bias to add.
        if (bias_term)
            return Status::error("bias_term (key 1) cannot be used with scales from a second input (key 0 = -233)");
        return Status::ok();
    }
    if (scale_data_size < 1 || size_t(scale_data_size) > Mat::max_elements)
        return Status::error("scale_data_size (key 0) must be positive or -233, got " +
                             std::to_string(scale_data_size));
    return Status::ok();
}

Status Scale::load_model(WeightReader& wr)
{
    if (scale_data_size == scale_from_input)
        return Status::ok();
    // The scales come before the bias in the weights, so this order of reads must stay.
    Status st = wr.read_raw(size_t(scale_data_size), scale_data);
    if (!st)
        return st.with_context("scale");
    if (bias_term)
        return wr.read_raw(size_t(scale_data_size), bias_data).with_context("bias");
    return Status::ok();
}

Status Scale::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    const bool from_input = scale_data_size == scale_from_input;
    // The accepted input count depends on the mode, so the exact number is checked here rather
    // than by min_inputs and max_inputs.
    if (bottoms.size() != (from_input ? 2u : 1u))
        return Status::error(from_input ? "scales from a second input (key 0 = -233) need two inputs"
                                        : "stored scales take one input");
    const Mat& in = bottoms[0];
    if (in.empty() || (from_input && bottoms[1].empty()))
        return Status::error("empty input");
    const int channels = param_slices(in).count;
    Mat scales = from_input ? bottoms[1] : scale_data;
    // The kernel indexes s[k] without a channel step. Eight 1x1 channels with a cstep of 4 span 32
    // floats but hold 8 values, so they are packed into a 1-D blob first.
    if (from_input && scales.cstep * size_t(scales.c) != scales.total())
        scales = scales.reshape(int(scales.total())); // drop channel gaps so the scales are contiguous
    // This also catches a reshape above that came back empty.
    if (scales.empty() || scales.total() != size_t(channels))
        return Status::error("input " + shape_text(in) + " has " + std::to_string(channels) + " channels but " +
                             std::to_string(from_input ? scales.total() : size_t(scale_data_size)) + " scales");
    Mat out;
    out.create_like(in);
    if (out.empty())
        return Status::error("cannot allocate the output");
    const float* s = scales.data();
    // A null pointer selects the loop without bias; the choice is made once per slice, not per
    // element.
    const float* b = bias_term ? bias_data.data() : nullptr;
    for_each_param_slice(in, out, opt, [s, b](int k, const float* src, float* dst, size_t n) {
        const float sk = s[k];
        if (b) {
            const float bk = b[k];
            for (size_t i = 0; i < n; i++)
                dst[i] = src[i] * sk + bk;
        } else {
            for (size_t i = 0; i < n; i++)
                dst[i] = src[i] * sk;
        }
    });
    tops[0] = out;
    return Status::ok();
}

} // namespace nn
