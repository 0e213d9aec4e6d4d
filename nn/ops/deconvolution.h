// The keys of Deconvolution and DeconvolutionDepthWise and their computation.
#pragma once

#include "nn/mat.h"
#include "nn/ops/activation.h"
#include "nn/ops/conv_params.h"
#include "nn/option.h"
#include "nn/param_dict.h"
#include "nn/status.h"

#include <cstddef>

namespace nn::ops {

struct DeconvParams
{
    int num_output = 0;
    int kernel_w = 0;
    int kernel_h = 0;
    int dilation_w = 1;
    int dilation_h = 1;
    int stride_w = 1;
    int stride_h = 1;
    Pads pads; // amounts cut from the full output
    PadMode pad_mode = PadMode::Explicit;
    int output_pad_right = 0;
    int output_pad_bottom = 0;
    int output_w = 0; // target size, honoured with SAME pads only
    int output_h = 0;
    bool bias_term = false;
    int weight_data_size = 0;
    int group = 1;
    bool dynamic_weight = false;
    Activation activation;
};

// Reads and checks the keys; `grouped` adds key 7 (DeconvolutionDepthWise).
Status load_deconv_params(const ParamDict& pd, bool grouped, DeconvParams& p);

// Transposed convolution of a 2-D or 3-D input with weights W[g][oc_g][ic_g][ky][kx]
// (`weight_count` values) and an optional bias[num_output].
Status deconvolution(const Mat& in, const DeconvParams& p, int kernel_w, int kernel_h, const float* weights,
                     size_t weight_count, const float* bias, Mat& out, const Option& opt);

} // namespace nn::ops
