// DeconvolutionDepthWise: grouped transposed convolution (ncnn-format §5.4).
#pragma once

#include "nn/layers/deconvolution.h"

namespace nn {

// Same keys, weights and computation as Deconvolution plus key 7 (group).
class DeconvolutionDepthWise : public Deconvolution
{
public:
    Status load_param(const ParamDict& pd) override;
};

} // namespace nn
