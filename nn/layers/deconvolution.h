// Deconvolution: transposed convolution (ncnn-format §5.3).
#pragma once

#include "nn/layer.h"
#include "nn/ops/deconvolution.h"

namespace nn {

class Deconvolution : public Layer
{
public:
    Status load_param(const ParamDict& pd) override;
    Status load_model(WeightReader& wr) override;
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;
    // With dynamic weights the inputs are (x, weight[, bias]).
    int min_inputs() const override { return params.dynamic_weight ? 2 : 1; }
    int max_inputs() const override { return params.dynamic_weight ? 3 : 1; }

    ops::DeconvParams params;
    Mat weight_data; // W[g][oc_g][ic_g][ky][kx]
    Mat bias_data;

protected:
    // Shared with DeconvolutionDepthWise, which differs only in its group key.
    Status load_common(const ParamDict& pd, bool grouped);
};

} // namespace nn
