// Key checks and output geometry shared by the convolution layers.
#include "nn/ops/conv_params.h"

#include "nn/mat.h"

#include <cstdint>
#include <string>

namespace nn::ops {

namespace {

// Both markers are negative, so they would fail the 0 to max_window_key check; load_pads has to
// recognise them before it calls check_range.
constexpr int same_upper = -233;
constexpr int same_lower = -234;

// Both ends are allowed. The message carries the key and the value, as in "stride_w 3=0 is out of
// range (1 to 32768)".
Status check_range(const char* what, int key, int value, int low, int high)
{
    if (value < low || value > high)
        return Status::error(std::string(what) + " " + std::to_string(key) + "=" + std::to_string(value) +
                             " is out of range (" + std::to_string(low) + " to " + std::to_string(high) + ")");
    return Status::ok();
}

} // namespace

Status load_pads(const ParamDict& pd, const int (&keys)[4], Pads& pads, PadMode& mode)
{
    // The defaults chain, so order matters: left alone as 1 gives 1 on all sides, while left 1 and
    // top 2 give 1, 1, 2, 2. A marker spreads the same way, so a single -233 on left selects SAME
    // for all four.
    pads.left = pd.get(keys[0], 0);
    pads.right = pd.get(keys[1], pads.left);
    pads.top = pd.get(keys[2], pads.left);
    pads.bottom = pd.get(keys[3], pads.top);
    const int v[4] = {pads.left, pads.right, pads.top, pads.bottom};

    bool any_positive = false;
    bool all_upper = true;
    bool all_lower = true;
    for (int i = 0; i < 4; i++) {
        if (v[i] != 0 && v[i] != same_upper && v[i] != same_lower) {
            Status s = check_range("pad", keys[i], v[i], 0, max_window_key);
            if (!s)
                return Status::error(s.message() + "; -233 and -234 mean SAME padding");
        }
        any_positive = any_positive || v[i] > 0;
        all_upper = all_upper && v[i] == same_upper;
        all_lower = all_lower && v[i] == same_lower;
    }
    // One real amount makes the setting explicit, and a marker beside it is then an error. Past
    // this block each value is 0 or a marker.
    if (any_positive) {
        for (int i = 0; i < 4; i++)
            if (v[i] < 0)
                return Status::error("pad " + std::to_string(keys[i]) + "=" + std::to_string(v[i]) +
                                     " mixes SAME padding with explicit amounts");
        mode = PadMode::Explicit;
        return Status::ok();
    }
    if (all_upper) {
        mode = PadMode::SameUpper;
    } else if (all_lower) {
        mode = PadMode::SameLower;
    } else {
        // Reached by four zeros, by zeros mixed with markers, and by a mix of the two markers.
        mode = PadMode::Explicit;
    }
    // The reset matters for the mixed case: conv_geometry copies explicit pads as they are, and a
    // leftover -233 would shrink the input.
    pads = Pads(); // no amounts: nothing, or SAME resolved per input
    return Status::ok();
}

// Gives ceil(in / stride) outputs. For in 6, extent 3, stride 2 the last window starts at 4, so
// total = 3 + 4 - 6 = 1: upper puts 0 before and 1 after, lower the reverse.
void same_padding(int in, int extent, int stride, bool upper, int& before, int& after)
{
    const int64_t total = int64_t(extent) + int64_t((in - 1) / stride) * stride - in;
    before = 0;
    after = 0;
    // A stride longer than the extent can leave input over, as with in 6, extent 1, stride 2
    // (total -1). That needs no padding, and the amounts must not go negative.
    if (total <= 0)
        return;
    const int half = int(total / 2);
    const int rest = int(total - half);
    before = upper ? half : rest;
    after = upper ? rest : half;
}

Status load_conv_params(const ParamDict& pd, bool grouped, ConvParams& p)
{
    // Starts from defaults so a reused struct keeps nothing from an earlier layer. After an error
    // p is only partly checked.
    p = ConvParams();
    p.num_output = pd.get(0, 0);
    p.kernel_w = pd.get(1, 0);
    // Each height key falls back to its width value, so a square layer needs just the width keys.
    p.kernel_h = pd.get(11, p.kernel_w);
    p.dilation_w = pd.get(2, 1);
    p.dilation_h = pd.get(12, p.dilation_w);
    p.stride_w = pd.get(3, 1);
    p.stride_h = pd.get(13, p.stride_w);
    p.pad_value = pd.get(18, 0.f);
    p.bias_term = pd.get(5, 0) != 0;
    p.weight_data_size = pd.get(6, 0);
    // Without grouped, key 7 is not read at all and the group stays 1.
    p.group = grouped ? pd.get(7, 1) : 1;
    p.dynamic_weight = pd.get(19, 0) != 0;

    const int int8_scale_term = pd.get(8, 0);
    if (int8_scale_term != 0)
        return Status::error("int8-quantised convolution (8=" + std::to_string(int8_scale_term) +
                             ") is not supported; convert the model with float weights");

    Status s = load_activation(pd, p.activation);
    if (!s)
        return s;
    const int pad_keys[4] = {4, 15, 14, 16};
    s = load_pads(pd, pad_keys, p.pads, p.pad_mode);
    if (!s)
        return s;

    // Comes before the group checks because num_output is their upper limit, and being at least 1
    // it also keeps per_input below from being zero.
    if (!(s = check_range("num_output", 0, p.num_output, 1, int(Mat::max_elements))))
        return s;
    if (!(s = check_range("dilation_w", 2, p.dilation_w, 1, max_window_key)) ||
        !(s = check_range("dilation_h", 12, p.dilation_h, 1, max_window_key)) ||
        !(s = check_range("stride_w", 3, p.stride_w, 1, max_window_key)) ||
        !(s = check_range("stride_h", 13, p.stride_h, 1, max_window_key)))
        return s;
    if (grouped) {
        // The range check must precede the remainder, which would divide by zero for group 0.
        if (!(s = check_range("group", 7, p.group, 1, p.num_output)))
            return s;
        if (p.num_output % p.group != 0)
            return Status::error("num_output 0=" + std::to_string(p.num_output) +
                                 " is not a multiple of group 7=" + std::to_string(p.group));
    }
    if (p.dynamic_weight) {
        // The kernel comes with the weight blob at run time; keys 1, 11 and 6 are not used.
        return Status::ok();
    }
    if (!(s = check_range("kernel_w", 1, p.kernel_w, 1, max_window_key)) ||
        !(s = check_range("kernel_h", 11, p.kernel_h, 1, max_window_key)) ||
        !(s = check_range("weight_data_size", 6, p.weight_data_size, 1, int(Mat::max_elements))))
        return s;
    // The product is taken in 64 bits, since two kernel sides at the limit already give 2^30. The
    // quotient is the input channels per group: 64 outputs with a 3x3 kernel give 576, so 1728
    // weights mean 3. Fewer weights than per_input leave a remainder and are refused too.
    const int64_t per_input = int64_t(p.num_output) * p.kernel_w * p.kernel_h;
    if (p.weight_data_size % per_input != 0)
        return Status::error("weight_data_size 6=" + std::to_string(p.weight_data_size) +
                             " is not a multiple of num_output x kernel_w x kernel_h = " + std::to_string(per_input));
    return Status::ok();
}

// The kernel size is an argument rather than taken from p, because with dynamic weights p holds no
// checked one.
Status conv_geometry(const ConvParams& p, int kernel_w, int kernel_h, int in_w, int in_h, ConvGeometry& g)
{
    g = ConvGeometry();
    g.kernel_w = kernel_w;
    g.kernel_h = kernel_h;
    g.dilation_w = p.dilation_w;
    g.dilation_h = p.dilation_h;
    g.stride_w = p.stride_w;
    g.stride_h = p.stride_h;
    g.in_w = in_w;
    g.in_h = in_h;
    g.pad_value = p.pad_value;
    // Dilation spreads the taps: kernel 3 with dilation 2 covers 5 inputs.
    const int64_t extent_w = int64_t(p.dilation_w) * (kernel_w - 1) + 1;
    const int64_t extent_h = int64_t(p.dilation_h) * (kernel_h - 1) + 1;
    // The limit is 2^30, so the int casts passed to same_padding lose nothing.
    if (extent_w > max_window_key * int64_t(max_window_key) || extent_h > max_window_key * int64_t(max_window_key))
        return Status::error("kernel extent is too large");
    if (p.pad_mode == PadMode::Explicit) {
        g.pads = p.pads;
    } else {
        // SAME amounts depend on the input size, so they are worked out here on each call and
        // written to g, leaving p unchanged.
        const bool upper = p.pad_mode == PadMode::SameUpper;
        same_padding(in_w, int(extent_w), p.stride_w, upper, g.pads.left, g.pads.right);
        same_padding(in_h, int(extent_h), p.stride_h, upper, g.pads.top, g.pads.bottom);
    }
    const int64_t padded_w = int64_t(in_w) + g.pads.left + g.pads.right;
    const int64_t padded_h = int64_t(in_h) + g.pads.top + g.pads.bottom;
    // Also keeps the subtractions below from going negative, so each output side is at least 1.
    if (padded_w < extent_w || padded_h < extent_h)
        return Status::error("input " + std::to_string(in_w) + "x" + std::to_string(in_h) + " (padded " +
                             std::to_string(padded_w) + "x" + std::to_string(padded_h) +
                             ") is smaller than the kernel extent " + std::to_string(extent_w) + "x" +
                             std::to_string(extent_h));
    // The division rounds down, dropping positions where the kernel would not fit. Input 224 with
    // pads 3 and 3, extent 7 and stride 2 gives (230 - 7) / 2 + 1 = 112.
    const int64_t out_w = (padded_w - extent_w) / p.stride_w + 1;
    const int64_t out_h = (padded_h - extent_h) / p.stride_h + 1;
    // The kernels count an output plane in int: a plane past the tensor limit (padding can
    // widen a long row far) is refused here, in 64 bits, before anything is allocated.
    if (out_w * out_h > int64_t(Mat::max_elements))
        return Status::error("output plane " + std::to_string(out_w) + "x" + std::to_string(out_h) +
                             " is larger than a tensor may be (" + std::to_string(Mat::max_elements) + " values)");
    // Both sides are at least 1 and their product is within the limit, so neither can exceed it
    // alone.
    g.out_w = int(out_w);
    g.out_h = int(out_h);
    return Status::ok();
}

} // namespace nn::ops
