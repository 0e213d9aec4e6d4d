// What a scoring network must take and give, in one place for the program that runs it, the
// models the project builds and the tools that check them: the input blob "in0", the face crop
// of 224 x 224 pixels as planes R, G, B of (v / 255 - mean) / deviation; the output blob "out0",
// one value, the score.
#pragma once

#include <cstddef>

namespace model_contract {

inline constexpr const char* input_blob = "in0";
inline constexpr const char* output_blob = "out0";
inline constexpr int input_size = 224;
inline constexpr size_t input_plane = size_t(input_size) * input_size;
// Per-channel mean and deviation of the normalisation, channels R, G, B.
inline constexpr double channel_mean[3] = {0.485, 0.456, 0.406};
inline constexpr double channel_deviation[3] = {0.229, 0.224, 0.225};

} // namespace model_contract
