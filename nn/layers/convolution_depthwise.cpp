// ConvolutionDepthWise reads key 7 and otherwise behaves as Convolution; the grouped and
// depthwise paths live in ops/convolution.cpp.
#include "nn/layers/convolution_depthwise.h"

namespace nn {

Status ConvolutionDepthWise::load_param(const ParamDict& pd)
{
    return load_common(pd, true);
}

} // namespace nn
