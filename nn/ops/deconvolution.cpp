// Transposed convolution: every input pixel scatters its kernel-weighted value into a full
// output plane (one plane per output channel, so channels run in parallel), which is then
// cut to the requested size.
#include "nn/ops/deconvolution.h"

#include "nn/ops/bias_activation.h"
#include "nn/ops/cpu_dispatch.h"
#include "nn/ops/parallel.h"
#include "nn/ops/scratch.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace nn::ops {

namespace {

// Both bounds are inclusive. The message pairs the name with its key number, so a stride_w of 0 is
// reported as "stride_w 3=0 is out of range (1 to ...)".
Status check_range(const char* what, int key, int value, int low, int high)
{
    if (value < low || value > high)
        return Status::error(std::string(what) + " " + std::to_string(key) + "=" + std::to_string(value) +
                             " is out of range (" + std::to_string(low) + " to " + std::to_string(high) + ")");
    return Status::ok();
}

// The full scatter plane and the window of it that becomes the output, all in elements. The window
// starts at column left and row top of the full plane.
struct Cut
{
    int full_w, full_h;
    int left, top;
    int out_w, out_h;
};

// Works out the full plane from the input and kernel sizes, then picks the window by explicit
// pads, by a requested size, or not at all. On an error, cut may be partly filled and must not be
// used.
Status plan_cut(const DeconvParams& p, int kernel_w, int kernel_h, int in_w, int in_h, Cut& cut)
{
    // The last input pixel lands at (in_w - 1) * stride and its last tap dilation * (kernel - 1)
    // further on. With in_w 4, stride 2, kernel 3, dilation 1 and output pad 1 this gives 6 + 2 +
    // 1 + 1 = 10 columns. The sums are 64-bit so that large keys do not overflow int.
    const int64_t full_w =
        int64_t(in_w - 1) * p.stride_w + int64_t(p.dilation_w) * (kernel_w - 1) + 1 + p.output_pad_right;
    const int64_t full_h =
        int64_t(in_h - 1) * p.stride_h + int64_t(p.dilation_h) * (kernel_h - 1) + 1 + p.output_pad_bottom;
    // Has to come before the narrowing to int below: with both sides at least 1, a product within
    // the limit keeps each side within it too.
    if (full_w * full_h > int64_t(Mat::max_elements))
        return Status::error("output plane " + std::to_string(full_w) + "x" + std::to_string(full_h) + " is too large");
    cut.full_w = int(full_w);
    cut.full_h = int(full_h);
    // The default is the whole plane. It also stands for SAME padding when the target size is
    // missing or has only one positive side.
    cut.left = 0;
    cut.top = 0;
    cut.out_w = cut.full_w;
    cut.out_h = cut.full_h;
    const Pads& pads = p.pads;
    // One positive explicit pad is enough to take this branch, and output_w/output_h are then not
    // looked at.
    if (p.pad_mode == PadMode::Explicit && (pads.left > 0 || pads.right > 0 || pads.top > 0 || pads.bottom > 0)) {
        cut.left = pads.left;
        cut.top = pads.top;
        cut.out_w = int(full_w - pads.left - pads.right);
        cut.out_h = int(full_h - pads.top - pads.bottom);
    } else if (p.output_w > 0 && p.output_h > 0) {
        if (p.pad_mode == PadMode::Explicit)
            return Status::error("output_w/output_h (keys 20/21) are honoured only with SAME padding (-233/-234)");
        const int wcut = int(full_w - p.output_w);
        const int hcut = int(full_h - p.output_h);
        if (wcut < 0 || hcut < 0)
            return Status::error("requested output " + std::to_string(p.output_w) + "x" + std::to_string(p.output_h) +
                                 " is larger than the full output " + std::to_string(full_w) + "x" +
                                 std::to_string(full_h));
        // An odd surplus cannot be split evenly. With 3 columns to drop, SameUpper cuts 1 on the
        // left and 2 on the right; the other SAME mode cuts 2 on the left and 1 on the right.
        const bool upper = p.pad_mode == PadMode::SameUpper;
        cut.left = upper ? wcut / 2 : wcut - wcut / 2;
        cut.top = upper ? hcut / 2 : hcut - hcut / 2;
        cut.out_w = p.output_w;
        cut.out_h = p.output_h;
    }
    if (cut.out_w <= 0 || cut.out_h <= 0)
        return Status::error("padding cuts the whole output (full output " + std::to_string(full_w) + "x" +
                             std::to_string(full_h) + ")");
    return Status::ok();
}

// Adds x (in_w x in_h) weighted by one kernel tap into the full plane.
NN_ALWAYS_INLINE void scatter_tap_body(const float* x, int in_w, int in_h, float w, float* dst, int full_w,
                                       int stride_w, int stride_h)
{
    // dst already points at the cell where this tap puts input pixel (0, 0). Neighbouring pixels
    // and other taps can hit the same cell, so values are added, never assigned.
    for (int iy = 0; iy < in_h; iy++) {
        const float* src = x + size_t(iy) * in_w;
        float* row = dst + size_t(iy) * stride_h * full_w;
        if (stride_w == 1) {
            for (int ix = 0; ix < in_w; ix++)
                row[ix] += src[ix] * w;
        } else {
            for (int ix = 0; ix < in_w; ix++)
                row[size_t(ix) * stride_w] += src[ix] * w;
        }
    }
}

NN_MULTIVERSION(void, scatter_tap,
                (const float* x, int in_w, int in_h, float w, float* dst, int full_w, int stride_w, int stride_h),
                (x, in_w, in_h, w, dst, full_w, stride_w, stride_h))

} // namespace

// Height keys default to their width counterparts, so a square setting needs only the width key.
// Later checks rely on earlier ones, so their order matters.
Status load_deconv_params(const ParamDict& pd, bool grouped, DeconvParams& p)
{
    p = DeconvParams();
    p.num_output = pd.get(0, 0);
    p.kernel_w = pd.get(1, 0);
    p.kernel_h = pd.get(11, p.kernel_w);
    p.dilation_w = pd.get(2, 1);
    p.dilation_h = pd.get(12, p.dilation_w);
    p.stride_w = pd.get(3, 1);
    p.stride_h = pd.get(13, p.stride_w);
    p.output_pad_right = pd.get(18, 0);
    p.output_pad_bottom = pd.get(19, p.output_pad_right);
    p.output_w = pd.get(20, 0);
    p.output_h = pd.get(21, p.output_w);
    p.bias_term = pd.get(5, 0) != 0;
    p.weight_data_size = pd.get(6, 0);
    // Key 7 is not read for the ungrouped layer, which runs as a single group.
    p.group = grouped ? pd.get(7, 1) : 1;
    p.dynamic_weight = pd.get(28, 0) != 0;

    Status s = load_activation(pd, p.activation);
    if (!s)
        return s;
    const int pad_keys[4] = {4, 15, 14, 16};
    if (!(s = load_pads(pd, pad_keys, p.pads, p.pad_mode)))
        return s;
    if (!(s = check_range("num_output", 0, p.num_output, 1, int(Mat::max_elements))) ||
        !(s = check_range("dilation_w", 2, p.dilation_w, 1, max_window_key)) ||
        !(s = check_range("dilation_h", 12, p.dilation_h, 1, max_window_key)) ||
        !(s = check_range("stride_w", 3, p.stride_w, 1, max_window_key)) ||
        !(s = check_range("stride_h", 13, p.stride_h, 1, max_window_key)) ||
        !(s = check_range("output_pad_right", 18, p.output_pad_right, 0, max_window_key)) ||
        !(s = check_range("output_pad_bottom", 19, p.output_pad_bottom, 0, max_window_key)) ||
        !(s = check_range("output_w", 20, p.output_w, 0, int(Mat::max_elements))) ||
        !(s = check_range("output_h", 21, p.output_h, 0, int(Mat::max_elements))))
        return s;
    if (grouped) {
        // Needs num_output checked already, as it is the upper bound here, and keeps the modulo
        // below from dividing by zero.
        if (!(s = check_range("group", 7, p.group, 1, p.num_output)))
            return s;
        if (p.num_output % p.group != 0)
            return Status::error("num_output 0=" + std::to_string(p.num_output) +
                                 " is not a multiple of group 7=" + std::to_string(p.group));
    }
    // With dynamic weights the kernel size and weight count reach deconvolution() as arguments, so
    // the keys for them are left unchecked.
    if (p.dynamic_weight)
        return Status::ok();
    if (!(s = check_range("kernel_w", 1, p.kernel_w, 1, max_window_key)) ||
        !(s = check_range("kernel_h", 11, p.kernel_h, 1, max_window_key)) ||
        !(s = check_range("weight_data_size", 6, p.weight_data_size, 1, int(Mat::max_elements))))
        return s;
    // Weights per input channel of a group. For 8 outputs and a 3x3 kernel it is 72, so 1152
    // weights mean 16 such channels.
    const int64_t per_input = int64_t(p.num_output) * p.kernel_w * p.kernel_h;
    if (p.weight_data_size % per_input != 0)
        return Status::error("weight_data_size 6=" + std::to_string(p.weight_data_size) +
                             " is not a multiple of num_output x kernel_w x kernel_h = " + std::to_string(per_input));
    return Status::ok();
}

Status deconvolution(const Mat& in, const DeconvParams& p, int kernel_w, int kernel_h, const float* weights,
                     size_t weight_count, const float* bias, Mat& out, const Option& opt)
{
    if (in.empty())
        return Status::error("empty input");
    if (in.dims != 2 && in.dims != 3)
        return Status::error("expects a 2-D or 3-D input, got " + std::to_string(in.dims) + "-D");
    if (in.c % p.group != 0)
        return Status::error("input has " + std::to_string(in.c) + " channels, not a multiple of group " +
                             std::to_string(p.group));
    const int ic_g = in.c / p.group;
    const int oc_g = p.num_output / p.group;
    const int taps = kernel_w * kernel_h;
    // The count must match exactly, since the loops below index weights without further checks.
    if (uint64_t(p.num_output) * ic_g * taps != weight_count) {
        // Turns the count back into total input channels for the message. With 8 outputs, 2 groups
        // and 9 taps it is 36, so 144 weights are for 4 channels.
        const uint64_t per_channel = uint64_t(p.num_output) * taps / p.group;
        return Status::error("weights (" + std::to_string(weight_count) + " values) are for " +
                             std::to_string(per_channel ? weight_count / per_channel : 0) +
                             " input channels, the input has " + std::to_string(in.c));
    }
    Cut cut;
    Status s = plan_cut(p, kernel_w, kernel_h, in.w, in.h, cut);
    if (!s)
        return s;
    out.create(cut.out_w, cut.out_h, p.num_output);
    if (out.empty())
        return Status::error("cannot allocate the output " + std::to_string(cut.out_w) + "x" +
                             std::to_string(cut.out_h) + "x" + std::to_string(p.num_output));
    // When nothing is cut, the full plane and the output have the same layout, so the sums build
    // up directly in the output channel.
    const bool in_place = cut.left == 0 && cut.top == 0 && cut.out_w == cut.full_w && cut.out_h == cut.full_h;
    const size_t full_size = size_t(cut.full_w) * cut.full_h;

    // Estimated multiply-adds plus the cells to fill, in double because the product can exceed
    // int.
    const double work = double(p.num_output) * ic_g * taps * in.w * in.h + double(p.num_output) * double(full_size);
    parallel_for(p.num_output, threads_for(work, std::max(1, opt.num_threads)), [&](int o) {
        const int g = o / oc_g;
        float* full = in_place ? out.channel(o) : scratch(ScratchSlot::Plane, full_size);
        const float b = bias ? bias[o] : 0.f;
        // Writing the bias first clears old contents and adds it once per cell, however many taps
        // land there. Output padding columns and rows that no tap reaches hold just the bias.
        for (size_t i = 0; i < full_size; i++)
            full[i] = b;
        for (int i = 0; i < ic_g; i++) {
            const float* x = in.channel(g * ic_g + i);
            // o counts across groups, which matches the W[g][oc_g][ic_g] order. With 8 outputs, 4
            // inputs and 2 groups, output 5 is in group 1 and uses input channels 2 and 3 with
            // kernels 10 and 11.
            const float* w = weights + (size_t(o) * ic_g + i) * taps;
            for (int ky = 0; ky < kernel_h; ky++)
                for (int kx = 0; kx < kernel_w; kx++) {
                    // Dilation spaces the taps and stride spaces the pixels. The plane size from
                    // plan_cut() covers the furthest sum of both, so no write leaves the plane.
                    float* dst = full + size_t(ky) * p.dilation_h * cut.full_w + size_t(kx) * p.dilation_w;
                    scatter_tap(x, in.w, in.h, w[ky * kernel_w + kx], dst, cut.full_w, p.stride_w, p.stride_h);
                }
        }
        float* dst = out.channel(o);
        if (!in_place)
            for (int y = 0; y < cut.out_h; y++)
                std::memcpy(dst + size_t(y) * cut.out_w, full + size_t(y + cut.top) * cut.full_w + cut.left,
                            size_t(cut.out_w) * sizeof(float));
        // Runs after all taps are summed, as the activation applies to the finished value. The
        // bias passed is 0 because the plane was started with it.
        bias_activation(dst, size_t(cut.out_w) * cut.out_h, 0.f, p.activation);
    });
    return Status::ok();
}

} // namespace nn::ops
