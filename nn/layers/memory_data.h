// MemoryData: a constant tensor stored in the weights file (class tokens, position
// embeddings, layer scales, operands of arithmetic on constants).
#pragma once

#include "nn/layer.h"

namespace nn {

class MemoryData : public Layer
{
public:
    Status load_param(const ParamDict& pd) override;
    Status load_model(WeightReader& wr) override;
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;
    int min_inputs() const override { return 0; }
    int max_inputs() const override { return 0; }

    int w = 0;
    int h = 0;
    int d = 0;
    int c = 0;
    int load_type = 1; // 1: raw float32, 0: tagged
    Mat data;
};

} // namespace nn
