// Test support: the measures model's measures computed straight from the formulas in double
// precision, and a way to read any named blob of the network for one input.
#pragma once

#include "nn/mat.h"

#include <string>
#include <vector>

namespace model_reference {

struct Measures
{
    double focus = 0.0;
    double contrast = 0.0;
    double exposure = 0.0;
    double clipped[6] = {}; // crushed R, G, B, blown R, G, B
    double score = 0.0;
};

// The measures and the score of one input tensor (planes R, G, B of 224 x 224, normalised).
Measures measures(const nn::Mat& in0);

// A 224 x 224 x 3 tensor holding the planes of `values`.
nn::Mat to_mat(const std::vector<float>& values);

// Loads the two model files and extracts `blob` for `in0`; `error` is set on failure.
nn::Mat run_blob(const std::string& param_path, const std::string& bin_path, const nn::Mat& in0,
                 const std::string& blob, std::string& error);

} // namespace model_reference
