// InnerProduct: a fully connected layer, W[o][k] as PyTorch's Linear (ncnn-format §5.6).
#pragma once

#include "nn/layer.h"
#include "nn/ops/activation.h"

#include <cstdint>
#include <vector>

namespace nn {

class InnerProduct : public Layer
{
public:
    Status load_param(const ParamDict& pd) override;
    Status load_model(WeightReader& wr) override;
    void prepare() override;
    // A 2-D input whose rows have num_input values is transformed row by row (2-D output);
    // anything else is flattened to num_input values (1-D output).
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;

    int num_output = 0;
    int num_input = 0; // weight_data_size / num_output
    bool bias_term = false;
    int weight_data_size = 0;
    Activation activation;
    // The weights as float32, or, when the file stores them as half floats and the processor
    // converts halves in registers (F16C), as those halves (weight_half, weight_data then
    // empty): a product then reads half the bytes.
    Mat weight_data;
    std::vector<uint16_t> weight_half;
    Mat bias_data;

private:
    bool to_halves_ = false; // found by load_model, done by prepare
};

} // namespace nn
