// Gemm: y = alpha · (beta · C + A · B) with stored or input operands (ncnn-format §5.7).
#pragma once

#include "nn/layer.h"

namespace nn {

class Gemm : public Layer
{
public:
    Status load_param(const ParamDict& pd) override;
    Status load_model(WeightReader& wr) override;
    Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override;
    // Inputs: A unless stored, B unless stored, then an optional C unless C is stored.
    int min_inputs() const override { return (constant_a ? 0 : 1) + (constant_b ? 0 : 1); }
    int max_inputs() const override { return min_inputs() + (constant_c ? 0 : 1); }

    enum Broadcast
    {
        NoC = -1,
        Scalar = 0,
        PerRow = 1,   // [M]
        PerRow2 = 2,  // [1, M]
        Full = 3,     // [N, M]
        PerColumn = 4 // [N]
    };

    float alpha = 1.f;
    float beta = 1.f;
    bool trans_a = false;
    bool trans_b = false;
    bool constant_a = false;
    bool constant_b = false;
    bool constant_c = false;
    int constant_m = 0;
    int constant_n = 0;
    int constant_k = 0;
    int constant_broadcast_type_c = Scalar;
    bool output_n1m = false;
    bool output_transpose = false;

    Mat a_data; // transA = 0: M rows of K; 1: K rows of M
    Mat b_data; // transB = 0: K rows of N; 1: N rows of K
    Mat c_data;
};

} // namespace nn
