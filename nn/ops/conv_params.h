// The keys of Convolution and ConvolutionDepthWise, checked once, and the output geometry
// they give for an input size.
#pragma once

#include "nn/ops/activation.h"
#include "nn/param_dict.h"
#include "nn/status.h"

namespace nn::ops {

// Largest kernel, stride, dilation or padding accepted from a file. Real models stay far below;
// the limit keeps every size computation within int range.
constexpr int max_window_key = 1 << 15;

struct Pads
{
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
};

enum class PadMode
{
    Explicit,  // the four amounts (all zero = none)
    SameUpper, // all four -233: the smaller half before
    SameLower  // all four -234: the larger half before
};

// Reads the four pad amounts (right and top default to left, bottom to top). Amounts must be
// >= 0, or all -233, or all -234; a mix of 0 and the markers means no padding, as the format
// says. `keys` are the keys for left, right, top, bottom.
Status load_pads(const ParamDict& pd, const int (&keys)[4], Pads& pads, PadMode& mode);

// SAME padding of one axis: total = extent + floor((in - 1) / stride) * stride - in.
void same_padding(int in, int extent, int stride, bool upper, int& before, int& after);

struct ConvParams
{
    int num_output = 0;
    int kernel_w = 0;
    int kernel_h = 0;
    int dilation_w = 1;
    int dilation_h = 1;
    int stride_w = 1;
    int stride_h = 1;
    Pads pads;
    PadMode pad_mode = PadMode::Explicit;
    float pad_value = 0.f;
    bool bias_term = false;
    int weight_data_size = 0;
    int group = 1;
    bool dynamic_weight = false;
    Activation activation;
};

// Reads and checks the keys; `grouped` adds key 7 (ConvolutionDepthWise).
Status load_conv_params(const ParamDict& pd, bool grouped, ConvParams& p);

// Where the kernel reads, for one input size: pads resolved, output size computed.
struct ConvGeometry
{
    int kernel_w = 0;
    int kernel_h = 0;
    int dilation_w = 1;
    int dilation_h = 1;
    int stride_w = 1;
    int stride_h = 1;
    int in_w = 0;
    int in_h = 0;
    int out_w = 0;
    int out_h = 0;
    Pads pads; // resolved amounts
    float pad_value = 0.f;
};

// Fails when the padded input is smaller than the kernel's extent.
Status conv_geometry(const ConvParams& p, int kernel_w, int kernel_h, int in_w, int in_h, ConvGeometry& g);

} // namespace nn::ops
