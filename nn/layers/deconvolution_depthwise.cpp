// DeconvolutionDepthWise reads key 7 and otherwise behaves as Deconvolution.
#include "nn/layers/deconvolution_depthwise.h"

namespace nn {

Status DeconvolutionDepthWise::load_param(const ParamDict& pd)
{
    return load_common(pd, true);
}

} // namespace nn
