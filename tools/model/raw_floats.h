// Raw little-endian float32 files, channel-major without gaps, as the conformance fixtures.
#pragma once

#include "nn/mat.h"

#include <string>

namespace model_tool {

// Reads exactly w * h * c floats into a 3-D tensor; any other file size is an error.
bool read_raw_floats(const std::string& path, int w, int h, int c, nn::Mat& out, std::string& error);
// Writes the tensor's values in (c, d, h, w) order.
bool write_raw_floats(const std::string& path, const nn::Mat& m, std::string& error);

} // namespace model_tool
