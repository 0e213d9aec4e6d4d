// ConvolutionDepthWise: grouped convolution, depthwise when group = channels (ncnn-format §5.2).
#pragma once

#include "nn/layers/convolution.h"

namespace nn {

// Same keys, weights and computation as Convolution plus key 7 (group); weights are
// W[g][oc_g][ic_g][ky][kx].
class ConvolutionDepthWise : public Convolution
{
public:
    Status load_param(const ParamDict& pd) override;
};

} // namespace nn
