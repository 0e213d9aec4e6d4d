// Convolution: a 2-D convolution over all input channels (keys in ncnn-format §5.1).
#pragma once

#include "nn/layer.h"
#include "nn/ops/conv_params.h"
#include "nn/ops/convolution.h"

namespace nn {

class Convolution : public Layer
{
public:
    Status load_param(const ParamDict& pd) override;
    Status load_model(WeightReader& wr) override;
    void prepare() override;
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;
    // With dynamic weights the inputs are (x, weight[, bias]).
    int min_inputs() const override { return params.dynamic_weight ? 2 : 1; }
    int max_inputs() const override { return params.dynamic_weight ? 3 : 1; }

    ops::ConvParams params;
    Mat weight_data; // W[oc][ic][ky][kx]
    Mat bias_data;
    ops::PreparedWeights prepared; // the same weights rearranged for the fast paths

protected:
    int in_channels_ = 0; // of the stored weights, found by load_model for prepare

    // Shared with ConvolutionDepthWise, which differs only in its group key.
    Status load_common(const ParamDict& pd, bool grouped);
};

// Convolution and ConvolutionDepthWise with stored or dynamic weights, and the 1-D
// compatibility path.
Status convolution_forward(const ops::ConvParams& p, const Mat& weight_data, const Mat& bias_data,
                           const ops::PreparedWeights& prepared, const std::vector<Mat>& bottoms, Mat& top,
                           const Option& opt);

} // namespace nn
