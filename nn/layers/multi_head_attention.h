// MultiHeadAttention with separate q/k/v projections (ncnn-format §5.23). Sequences are 2-D
// tensors [w=features, h=positions].
#pragma once

#include "nn/layer.h"

namespace nn {

class MultiHeadAttention : public Layer
{
public:
    Status load_param(const ParamDict& pd) override;
    Status load_model(WeightReader& wr) override;
    // Inputs: q; or q and k = v; or q, k, v; then the additive mask when attn_mask is set.
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;
    int min_inputs() const override { return attn_mask ? 2 : 1; }
    int max_inputs() const override { return attn_mask ? 4 : 3; }

    int embed_dim = 0;
    int num_heads = 1;
    int weight_data_size = 0;
    int qdim = 0; // weight_data_size / embed_dim
    int kdim = 0;
    int vdim = 0;
    bool attn_mask = false;
    float scale = 1.f;

    Mat q_weight, q_bias;     // [E][qdim], [E]
    Mat k_weight, k_bias;     // [E][kdim]
    Mat v_weight, v_bias;     // [E][vdim]
    Mat out_weight, out_bias; // [qdim][E], [qdim]
};

} // namespace nn
