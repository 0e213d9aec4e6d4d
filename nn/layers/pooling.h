// Pooling: max or average, windowed, adaptive or global (ncnn-format §5.5).
#pragma once

#include "nn/layer.h"
#include "nn/ops/conv_params.h"

namespace nn {

class Pooling : public Layer
{
public:
    enum Type
    {
        Max = 0,
        Average = 1
    };
    enum PadMode
    {
        Full = 0,      // the pads plus whatever the last window needs (Caffe's ceil mode)
        Valid = 1,     // exactly the pads
        SameUpper = 2, // pad keys ignored for the amount
        SameLower = 3
    };

    Status load_param(const ParamDict& pd) override;
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;

    int pooling_type = Max;
    int kernel_w = 0;
    int kernel_h = 0;
    int stride_w = 1;
    int stride_h = 1;
    ops::Pads pads; // keys 3, 14, 13, 15
    bool global_pooling = false;
    int pad_mode = Full;
    bool count_include_pad = false;
    bool adaptive_pooling = false;
    int out_w = 0; // adaptive output size, -233 = the input's
    int out_h = 0;

private:
    Status forward_global(const Mat& x, Mat& top, const Option& opt) const;
    Status forward_adaptive(const Mat& x, Mat& top, const Option& opt) const;
    Status forward_windowed(const Mat& x, Mat& top, const Option& opt) const;
};

} // namespace nn
