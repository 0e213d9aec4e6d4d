// Scale: y = x * s[k] (+ bias[k]) per channel (row for 2-D, element for 1-D). The scales are
// stored, or come from a second input blob when scale_data_size is -233.
#pragma once

#include "nn/layer.h"

namespace nn {

class Scale : public Layer
{
public:
    Status load_param(const ParamDict& pd) override;
    Status load_model(WeightReader& wr) override;
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;
    int min_inputs() const override { return 1; }
    int max_inputs() const override { return 2; }

private:
    int scale_data_size = 0;
    int bias_term = 0;
    Mat scale_data;
    Mat bias_data;
};

} // namespace nn
